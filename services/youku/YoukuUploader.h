// The application's client of the Youku open API: exchanges an OAuth2
// authorisation code for tokens and fetches the user's Youku name, and
// refreshes the access token. It keeps the tokens of the last token answer
// in memory; the account service persists them.
//
// Main thread only: every call, request handler and result block runs there.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "HttpClient.h"
#include "YoukuUploaderDelegate.h"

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
    // Ends the request in flight; it fails as a connection failure.
    void cancel();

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
};

}  // namespace trevalo
