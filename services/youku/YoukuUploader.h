// The application's client of the Youku open API and upload servers:
// exchanges an OAuth2 authorisation code for tokens and fetches the user's
// Youku name, refreshes the access token, and uploads one video file in
// slices the server chooses. It keeps the tokens of the last token answer in
// memory; the account service persists them.
//
// Main thread only: every call, request handler and result block runs there.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "HttpClient.h"
#include "YoukuUploaderDelegate.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace trevalo {

class SettingsStore;

class YoukuUploader : public QObject {
    Q_OBJECT

  public:
    // (success, result). Success: "access_token", "refresh_token" and, after
    // a login, "youku_name". Failure: "error_info" (the failure's type, e.g.
    // "ConnectException") and "error_desc" (why, for the user).
    using Result = std::function<void(bool success, const QVariantMap& result)>;

    // The shared client over SettingsStore::standard(). Main thread.
    static YoukuUploader& sharedInstance();

    // Reads the open API's address and the timeout from `settings` (see
    // ServiceConfig.h) at each request; the store must outlive the client.
    // Main thread.
    explicit YoukuUploader(SettingsStore& settings, QObject* parent = nullptr);
    ~YoukuUploader() override;

    void setClientID(const QString& clientId, const QString& clientSecret);

    // Exchanges `authorCode` for tokens ("authorization_code" grant with the
    // login and password texts), then asks for the user's name.
    // `loginResult` runs once with the outcome.
    void login(const QString& login, const QString& password, const QString& authorCode,
               Result loginResult);
    // Asks for new tokens with `refreshToken`; `refreshResult` runs once.
    void refreshAccessToken(const QString& refreshToken, Result refreshResult);
    // Uploads the file named by `uploadInfo`'s "file_name" with its "title"
    // and "tags"; `params` holds "access_token", or "username" and
    // "password". Progress and the outcome go to `delegate`, which becomes
    // the client's delegate. An upload already running is dropped without a
    // report. Main thread.
    void upload(const QVariantMap& params, const QVariantMap& uploadInfo,
                std::weak_ptr<YoukuUploaderDelegate> delegate);
    // Ends the request in flight (or the pause between checks); it fails as
    // a connection failure. Main thread.
    void cancel();
    // Adds slice bytes that went out and reports the progress, at most 100.
    // Main thread, from the slice request.
    void didSendBytes(qint64 bytes);

    // Receives failures; held weakly, may be empty.
    std::weak_ptr<YoukuUploaderDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<YoukuUploaderDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // From the last token answer.
    const QString& access_token() const { return access_token_; }
    int expires_in() const { return expires_in_; }
    const QString& refresh_token() const { return refresh_token_; }
    const QString& token_type() const { return token_type_; }
    const QString& client_id() const { return client_id_; }
    const QString& client_secret() const { return client_secret_; }

    // The upload in progress.
    const QString& upload_token() const { return upload_token_; }
    const QString& upload_uri() const { return upload_uri_; }
    const QString& upload_ip() const { return upload_ip_; }
    qint64 slice_task_id() const { return slice_task_id_; }
    const QString& upload_offset() const { return upload_offset_; }
    const QString& upload_length() const { return upload_length_; }
    qint64 uploaded_bytes() const { return uploaded_bytes_; }
    qint64 file_size() const { return file_size_; }
    const QString& file_ext() const { return file_ext_; }

    // A failure map {"type", "desc", "code"}. Any thread.
    static QVariantMap failureResponseWithType(const QString& desc, const QString& type, int code);

  private:
    // An answer that passes holds a JSON object without "error". Otherwise
    // `why` says what failed; an answer without content also reaches the
    // delegate as a service exception.
    bool checkResponse(const HttpResponse& response, QVariantMap& answer, QString& why);
    // `sentRefreshToken`: kept when a refresh answer names no new one.
    void requestToken(HttpClient::Form grant, Result result, bool fetchName,
                      QString sentRefreshToken);
    void requestName(Result result);
    void connectionFailed(const HttpResponse& response, const Result& result);
    void reportFailure(const QVariantMap& failure);
    QString apiAddress(const char* path) const;

    // Upload steps, each started from the handler of the one before.
    bool checkUploadInfo();
    void createUpload();
    void resolveUploadServer(bool instant);
    void createFile();
    void newSlice();
    void storeSlice(const QVariantMap& answer);
    void nextSliceOrCheck();
    void sendSlice();
    void sliceFinished(QNetworkReply* reply);
    void checkUpload();
    void commitUpload();
    // False when the upload was replaced or the request failed; a failure
    // reaches the delegate once. An answer holding "error" reports its text.
    bool uploadAnswer(quint64 generation, const HttpResponse& response, const char* step,
                      QVariantMap& answer);
    void failUpload(const QVariantMap& failure);
    void reportProgress(qint64 bytes);
    // `address` with "upload_server_uri" replaced by the upload server.
    QString realUrl(const QString& address) const;
    void debugLog(const QString& line) const;

    // Main thread only.
    SettingsStore& settings_;
    HttpClient* http_;
    quint64 request_ = 0;  // the request in flight (`http`)
    std::weak_ptr<YoukuUploaderDelegate> delegate_;
    QString access_token_;
    int expires_in_ = 0;
    QString refresh_token_;
    QString token_type_;
    QString client_id_;
    QString client_secret_;

    QVariantMap upload_params_;
    QVariantMap upload_info_;
    QString upload_token_;
    QString upload_uri_;
    QString upload_ip_;
    int upload_port_ = -1;  // from "upload_server_uri"; -1 when it names none
    qint64 slice_task_id_ = 0;
    QString upload_offset_;
    QString upload_length_;
    qint64 uploaded_bytes_ = 0;
    qint64 slice_sent_ = 0;  // bytes of the slice in flight already counted
    qint64 file_size_ = 0;
    QString file_ext_;
    QFile file_handle_;
    quint64 generation_ = 0;  // the upload running; stale handlers see another
    QNetworkAccessManager* sliceManager_;
    QNetworkReply* sliceReply_ = nullptr;  // the slice in flight
    bool sliceCancelled_ = false;          // cancel() ended the slice in flight
    int hostLookup_ = -1;                  // the upload server's name lookup
    QTimer checkPause_;                    // the pause before the next check
};

}  // namespace trevalo
