/*
 * Runs a KovraTV publish as a chain on the main thread. startPublish waits for the FTP account and
 * reports status "0"; on success, the FTP upload starts on a thread of its own, and a one-second
 * timer samples the progress. The thread's result comes back through a queued call to
 * uploadFeedback, which reports "2" once progress reached 100. A generation counter, bumped by
 * every start, cancel, stop, refusal and teardown, makes late answers drop out. Cancelling never
 * blocks, but stopUpload and the destructor wait for the thread.
 */
#include "KovraPublisher.h"

#include <QDateTime>
#include <QPointer>

#include <atomic>
#include <chrono>

#include "FtpUpload.h"
#include "Log.h"
#include "OnPublishEventListener.h"
#include "PlatformApi.h"
#include "SecretStore.h"
#include "SettingsStore.h"

namespace trevalo {

namespace {

constexpr const char* kTag = "kovra-publish";
// Passed to every ftp_upload call as its timeout argument.
constexpr long kFtpTimeoutSeconds = 10;
// The uploader clears its cancel flag when an upload begins, so a cancel
// asked just before the thread got there is asked again until it ends.
constexpr int kRecancelMs = 50;

}  // namespace

KovraPublisher::KovraPublisher(const Services& services, QObject* parent)
    : BasePublisher(services, parent), mTimer(new QTimer(this)), recancel_(new QTimer(this)) {
    // The code uploadvideoToPlatform reports for this platform.
    setPlatformCode(1);
    mTimer->setInterval(1000);
    connect(mTimer, &QTimer::timeout, this, &KovraPublisher::updateProgress);
    recancel_->setInterval(kRecancelMs);
    // Keeps calling ftp_cancel_upload until the thread sets its ended flag. It stops itself once
    // the thread has ended or when no upload was ever begun.
    connect(recancel_, &QTimer::timeout, this, [this] {
        if (uploadEnded_ && !uploadEnded_->load()) {
            ftp_cancel_upload();
        } else {
            recancel_->stop();
        }
    });
}

KovraPublisher::~KovraPublisher() {
    ++generation_;
    // Blocks until the upload thread has ended, so the thread never outlives the object it posts
    // its result to.
    stopUpload();
}

// A start at 14:05:09 gives a name ending in "140509.mp4". Two starts within the same second get
// the same name.
QString KovraPublisher::fileNameAt(const QDateTime& now) {
    // A 24-hour clock: a 12-hour name would give an afternoon upload the
    // name of one made that morning, and the server would replace it.
    return now.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".mp4");
}

// The secret store answers later. The QPointer drops that answer if the publisher has been
// destroyed by then.
void KovraPublisher::initailParams() {
    const std::string name = settings().stringForKey("ftp_name");
    setUserID(QString::fromStdString(settings().stringForKey("kovra_user_id")));
    ftp_set_passive(settings().boolForKey("ftp_passive") ? 1 : 0);
    QPointer<KovraPublisher> self(this);
    secrets().read("ftp_password", [self, name](const SecretStore::Result& kept) {
        if (!self) return;
        if (!kept.ok) logLine(kTag, "the FTP password cannot be read: " + kept.error);
        // While an upload thread runs, the answer is dropped entirely: the account is not changed
        // under the running upload, and accountReady_ stays as it was.
        if (self->uploading()) return;
        // An empty name or password leaves the uploader's account as it was, yet the account still
        // counts as ready.
        if (!name.empty() && !kept.value.empty() &&
            ftp_set_account(name.c_str(), kept.value.c_str()) != 0) {
            logLine(kTag, "the FTP account is too long for the uploader");
        }
        self->accountReady_ = true;
        // A start that was asked for before this answer runs now.
        if (self->startWaiting_) {
            self->startWaiting_ = false;
            self->startPublish();
        }
    });
}

void KovraPublisher::startPublish() {
    // Before the account is ready, only the wish to start is kept, and the listener hears nothing
    // yet.
    if (!accountReady_) {
        startWaiting_ = true;
        return;
    }
    // Each start takes a fresh generation, and every answer tagged with an older one is ignored.
    const quint64 generation = ++generation_;
    uploadFileName_ = fileNameAt(QDateTime::currentDateTime());
    currentProgress_ = 0;
    setUserID(QString::fromStdString(settings().stringForKey("kovra_user_id")));
    // The upload only begins after the platform has accepted status "0".
    sendStatus(QStringLiteral("0"), [this, generation](const PlatformReply& reply) {
        startedReport(generation, reply);
    });
    // The listener hears onStart right away, before the status reply arrives.
    BasePublisher::startPublish();
}

void KovraPublisher::sendStatus(const QString& status,
                                std::function<void(const PlatformReply&)> done) {
    const QString title =
        publishBean() ? QString::fromStdString(publishBean()->pName()) : QString();
    // The MD5 and size fields are always sent empty; the file name ties this report to the
    // uploaded file.
    api().post(QStringLiteral("setUploadVideoStatus"),
               {{QStringLiteral("user_id"), userID()},
                {QStringLiteral("video_name"), title},
                {QStringLiteral("file_name"), uploadFileName_},
                {QStringLiteral("file_md5"), QString()},
                {QStringLiteral("file_size"), QString()},
                {QStringLiteral("upload_size"), QString()},
                {QStringLiteral("status"), status}},
               PlatformData::Optional, std::move(done));
}

void KovraPublisher::startedReport(quint64 generation, const PlatformReply& reply) {
    if (generation != generation_) return;  // cancelled meanwhile
    switch (reply.outcome) {
        case PlatformReply::Outcome::Success:
            mTimer->start();
            KovraUploaderBegin(generation);
            return;
        case PlatformReply::Outcome::Refused:
            // Nothing would run: say why instead of leaving the dialog open.
            logLine(kTag, "the platform refused the upload: " + reply.message.toStdString());
            // The bump ends this publish, so nothing still pending from it acts later.
            ++generation_;
            if (eventListener()) eventListener()->onFailed(reply.message);
            return;
        case PlatformReply::Outcome::Failed:
            logLine(kTag, "the upload report failed: " + reply.message.toStdString());
            ++generation_;
            // The listener gets a fixed message, while the server's own text goes only to the log.
            if (eventListener()) eventListener()->onFailed(QStringLiteral("连接服务器失败"));
            return;
    }
}

void KovraPublisher::KovraUploaderBegin(quint64 generation) {
    // The wait is needed because assigning to a std::thread that is still joinable terminates the
    // program.
    stopUpload();  // a cancelled upload still ending
    std::string remote = settings().stringForKey("ftp_url") + uploadFileName_.toStdString();
    std::string path = publishBean() ? publishBean()->filePath() : std::string();
    // The thread works on its own copies of what it needs. It uses `this` only as the target of
    // the queued call.
    const int tries = tries_;
    uploadGeneration_ = generation;
    // The flag is shared by both sides, so it lives until the last of them lets go of it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    uploadEnded_ = ended;
    logLine(kTag, "uploading " + path + " as " + uploadFileName_.toStdString());
    upload_ = std::thread(
        [this, generation, ended, remote = std::move(remote), path = std::move(path), tries] {
            const int result = ftp_upload(remote.c_str(), path.c_str(), kFtpTimeoutSeconds, tries);
            // Setting the flag before posting ends the polling in stopUpload and recancel_ as soon
            // as ftp_upload returns.
            ended->store(true);
            // The destructor joins this thread, so the publisher is alive here.
            QMetaObject::invokeMethod(
                this, [this, generation, result] { uploadFeedback(generation, result); },
                Qt::QueuedConnection);
        });
}

void KovraPublisher::updateProgress() {
    // Runs once a second while mTimer runs.
    currentProgress_ = ftp_get_progress();
    if (eventListener()) eventListener()->onProgress(currentProgress_);
}

void KovraPublisher::uploadFeedback(quint64 generation, int result) {
    // Only the result of the thread now held in upload_ joins it. That thread has already ended,
    // so the join returns at once. A result from an older thread was already joined by
    // KovraUploaderBegin's stopUpload.
    if (generation == uploadGeneration_) {
        recancel_->stop();
        joinUpload();
    }
    if (generation != generation_) return;  // cancelled: already reported
    mTimer->stop();
    if (result != 0) {
        char why[512];
        ftp_last_error(why, sizeof why);
        logLine(kTag, "the FTP upload failed (" + std::to_string(result) + "): " + why);
        if (eventListener()) eventListener()->onFailed(QStringLiteral("上传出现错误"));
        return;
    }
    // A fresh sample: the timer's last one may predate the last bytes.
    currentProgress_ = ftp_get_progress();
    // A result of 0 below 100 percent only sends onCanceled through the base. It leaves the
    // generation as it is and reports no status.
    if (currentProgress_ == 100) {
        // The reply to status "2" is ignored.
        sendStatus(QStringLiteral("2"), [](const PlatformReply&) {});
        // Bumps the generation and reports onFinished.
        stopPublish();
    } else {
        BasePublisher::cancelPublish();
    }
}

void KovraPublisher::cancelPublish() {
    // The bump drops both the pending status reply and the thread's later result, so the listener
    // hears only onCanceled.
    ++generation_;
    ftp_cancel_upload();
    // recancel_ keeps asking until the thread has ended, while this call returns at once.
    if (uploading()) recancel_->start();
    currentProgress_ = 0;
    mTimer->stop();
    startWaiting_ = false;
    BasePublisher::cancelPublish();
}

void KovraPublisher::stopPublish() {
    // Leaves a running upload thread alone; it is joined later by stopUpload, uninitial or the
    // destructor.
    ++generation_;
    mTimer->stop();
    currentProgress_ = 0;
    BasePublisher::stopPublish();
}

void KovraPublisher::uninitial() {
    ++generation_;
    mTimer->stop();
    startWaiting_ = false;
    stopUpload();
    // After the release, a new initailParams must hand the account over again before a start can
    // run.
    accountReady_ = false;
    ftp_release();
}

void KovraPublisher::joinUpload() {
    if (upload_.joinable()) upload_.join();
}

void KovraPublisher::stopUpload() {
    recancel_->stop();
    if (!upload_.joinable()) return;
    // Blocks the main thread, asking again every 50 ms, until ftp_upload returns.
    while (!uploadEnded_->load()) {
        ftp_cancel_upload();
        std::this_thread::sleep_for(std::chrono::milliseconds(kRecancelMs));
    }
    joinUpload();
}

}  // namespace trevalo
