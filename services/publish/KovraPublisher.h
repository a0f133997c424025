// Publishes to KovraTV: a status report "0" to the platform API, the FTP
// upload of the file on a thread of its own with the progress sampled every
// second, then a status report "2".
//
// Main thread only, except the upload thread, which touches nothing of the
// publisher: it hands its result back to the main thread.
#pragma once

#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "BasePublisher.h"

class QDateTime;

namespace trevalo {

struct PlatformReply;

class KovraPublisher : public BasePublisher {
    Q_OBJECT
  public:
    // Main thread. platformCode 1.
    explicit KovraPublisher(const Services& services = {}, QObject* parent = nullptr);
    // Cancels a running upload and waits for its thread.
    ~KovraPublisher() override;

    void startPublish() override;
    void cancelPublish() override;
    void stopPublish() override;
    // Reads the FTP account and the user id; the account reaches the FTP
    // uploader once the secret store answered. A start asked before that
    // waits for it.
    void initailParams() override;
    // Cancels a running upload, waits for its thread, releases the FTP
    // uploader.
    void uninitial() override;

    // FTP tries per upload (1, as the screen uses it; the command line
    // tries more so that a dropped connection resumes).
    int tries() const { return tries_; }
    void setTries(int tries) { tries_ = tries; }

    const QString& uploadFileName() const { return uploadFileName_; }
    int currentProgress() const { return currentProgress_; }
    // Whether an upload thread runs.
    bool uploading() const { return upload_.joinable(); }

    // The remote file's name for an upload started at `now`:
    // "yyMMddHHmmss.mp4". Any thread.
    static QString fileNameAt(const QDateTime& now);

  private:
    void sendStatus(const QString& status, std::function<void(const PlatformReply&)> done);
    void startedReport(quint64 generation, const PlatformReply& reply);
    void KovraUploaderBegin(quint64 generation);
    void updateProgress();
    void uploadFeedback(quint64 generation, int result);
    void joinUpload();
    // Cancels the upload thread, if one runs, and waits for it.
    void stopUpload();

    // Main thread only.
    QTimer* mTimer;
    QTimer* recancel_;  // asks a cancelled upload again until it ended
    QString uploadFileName_;
    int currentProgress_ = 0;
    int tries_ = 1;
    bool accountReady_ = false;     // the FTP account reached the uploader
    bool startWaiting_ = false;     // a start waits for the account
    quint64 generation_ = 0;        // the publish under way; earlier answers are dropped
    quint64 uploadGeneration_ = 0;  // the publish the upload thread serves
    // Set by the upload thread once ftp_upload returned; read here.
    std::shared_ptr<std::atomic<bool>> uploadEnded_;
    std::thread upload_;
};

}  // namespace trevalo
