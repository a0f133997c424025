#include "YoukuUploader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include "Log.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "youku";

QString text(const QVariant& value) {
    return value.toString();
}

// The text of an answer's "error": an object's description, type and code,
// or the text itself, with "error_description" when there is one.
QString errorText(const QVariantMap& answer) {
    const QVariant error = answer.value(QStringLiteral("error"));
    QString why;
    if (error.typeId() == QMetaType::QVariantMap) {
        const QVariantMap details = error.toMap();
        why = text(details.value(QStringLiteral("description")));
        const QString type = text(details.value(QStringLiteral("type")));
        const QString code = text(details.value(QStringLiteral("code")));
        if (why.isEmpty()) why = type;
        if (!code.isEmpty()) why += QStringLiteral(" (code %1)").arg(code);
    } else {
        why = text(error);
    }
    const QString description = text(answer.value(QStringLiteral("error_description")));
    if (!description.isEmpty()) why = why.isEmpty() ? description : why + ": " + description;
    if (why.trimmed().isEmpty()) why = QStringLiteral("unknown error");
    return QStringLiteral("Youku refused: ") + why;
}

QVariantMap failureResult(const QString& type, const QString& why) {
    return {{QStringLiteral("error_info"), type}, {QStringLiteral("error_desc"), why}};
}

}  // namespace

YoukuUploader& YoukuUploader::sharedInstance() {
    static auto* instance = new YoukuUploader(SettingsStore::standard());
    return *instance;
}

YoukuUploader::YoukuUploader(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings), http_(new HttpClient(this)) {}

YoukuUploader::~YoukuUploader() = default;

void YoukuUploader::setClientID(const QString& clientId, const QString& clientSecret) {
    client_id_ = clientId;
    client_secret_ = clientSecret;
}

QVariantMap YoukuUploader::failureResponseWithType(const QString& desc, const QString& type,
                                                   int code) {
    return {{QStringLiteral("type"), type},
            {QStringLiteral("desc"), desc},
            {QStringLiteral("code"), code}};
}

QString YoukuUploader::apiAddress(const char* path) const {
    return ServiceConfig(settings_).youkuApiBase() + QLatin1String(path);
}

void YoukuUploader::reportFailure(const QVariantMap& failure) {
    if (const auto delegate = delegate_.lock()) delegate->onFailure(failure);
}

bool YoukuUploader::checkResponse(const HttpResponse& response, QVariantMap& answer, QString& why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (response.body.trimmed().isEmpty() || error.error != QJsonParseError::NoError ||
        !document.isObject()) {
        why = response.body.trimmed().isEmpty()
                  ? QStringLiteral("the Youku server sent an empty answer (HTTP %1)")
                        .arg(response.status)
                  : QStringLiteral("the Youku server's answer (HTTP %1) is not a JSON object")
                        .arg(response.status);
        reportFailure(failureResponseWithType(QStringLiteral("Service exception occured"),
                                              QStringLiteral("SystemException"), 1002));
        return false;
    }
    answer = document.object().toVariantMap();
    if (answer.contains(QStringLiteral("error"))) {
        why = errorText(answer);
        return false;
    }
    return true;
}

void YoukuUploader::connectionFailed(const HttpResponse& response, const Result& result) {
    reportFailure(failureResponseWithType(QStringLiteral("connect exception"),
                                          QStringLiteral("ConnectException"), 50002));
    if (result) result(false, failureResult(QStringLiteral("ConnectException"), response.error));
}

void YoukuUploader::login(const QString& login, const QString& password, const QString& authorCode,
                          Result loginResult) {
    requestToken({{QStringLiteral("username"), login},
                  {QStringLiteral("password"), password},
                  {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                  {QStringLiteral("redirect_uri"), ServiceConfig(settings_).youkuRedirectAddress()},
                  {QStringLiteral("code"), authorCode}},
                 std::move(loginResult), true, QString());
}

void YoukuUploader::refreshAccessToken(const QString& refreshToken, Result refreshResult) {
    requestToken({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                  {QStringLiteral("refresh_token"), refreshToken}},
                 std::move(refreshResult), false, refreshToken);
}

void YoukuUploader::requestToken(HttpClient::Form grant, Result result, bool fetchName,
                                 QString sentRefreshToken) {
    HttpClient::Form form{{QStringLiteral("client_id"), client_id_},
                          {QStringLiteral("client_secret"), client_secret_}};
    form += grant;
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ = http_->postForm(
        QUrl(apiAddress("/v2/oauth2/token")), form,
        [this, result = std::move(result), fetchName,
         sentRefreshToken = std::move(sentRefreshToken)](const HttpResponse& response) {
            if (!response.answered()) {
                logLine(kTag, "token: " + response.error.toStdString());
                connectionFailed(response, result);
                return;
            }
            QVariantMap answer;
            QString why;
            if (!checkResponse(response, answer, why)) {
                logLine(kTag, "token: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            if (text(answer.value(QStringLiteral("access_token"))).isEmpty()) {
                why = QStringLiteral("the Youku token answer has no access token");
                logLine(kTag, "token: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            access_token_ = text(answer.value(QStringLiteral("access_token")));
            expires_in_ = answer.value(QStringLiteral("expires_in")).toInt();
            refresh_token_ = text(answer.value(QStringLiteral("refresh_token")));
            token_type_ = text(answer.value(QStringLiteral("token_type")));
            // A server that keeps the refresh token may leave it out.
            if (refresh_token_.isEmpty()) refresh_token_ = sentRefreshToken;
            if (fetchName) {
                requestName(result);
                return;
            }
            if (result) {
                result(true, {{QStringLiteral("access_token"), access_token_},
                              {QStringLiteral("refresh_token"), refresh_token_}});
            }
        });
}

void YoukuUploader::requestName(Result result) {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    request_ = http_->postForm(
        QUrl(apiAddress("/v2/users/myinfo.json")),
        {{QStringLiteral("client_id"), client_id_},
         {QStringLiteral("access_token"), access_token_}},
        [this, result = std::move(result)](const HttpResponse& response) {
            if (!response.answered()) {
                logLine(kTag, "myinfo: " + response.error.toStdString());
                connectionFailed(response, result);
                return;
            }
            QVariantMap answer;
            QString why;
            if (!checkResponse(response, answer, why)) {
                logLine(kTag, "myinfo: " + why.toStdString());
                if (result) result(false, failureResult(QStringLiteral("SystemException"), why));
                return;
            }
            if (result) {
                result(true, {{QStringLiteral("access_token"), access_token_},
                              {QStringLiteral("refresh_token"), refresh_token_},
                              {QStringLiteral("youku_name"),
                               text(answer.value(QStringLiteral("name")))}});
            }
        });
}

void YoukuUploader::cancel() {
    http_->cancel(request_);
}

}  // namespace trevalo
