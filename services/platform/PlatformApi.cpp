/*
 * Sends requests through its own HttpClient and turns each HTTP result into a PlatformReply.
 * handler wraps the caller's completion so that replyFrom classifies the response, failures are
 * logged with the endpoint under the "platform" tag, and the completion then runs once. The host
 * and the timeout are read from the settings at every post or get, so a changed setting applies
 * from the next request on.
 */
#include "PlatformApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include "Log.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "platform";

// Numbers and booleans, including 0 and false, count as present.
bool isEmpty(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return true;
        case QJsonValue::String:
            return value.toString().isEmpty();
        case QJsonValue::Array:
            return value.toArray().isEmpty();
        case QJsonValue::Object:
            return value.toObject().isEmpty();
        default:
            return false;
    }
}

QString statusText(int status) {
    return QStringLiteral("HTTP %1").arg(status);
}

}  // namespace

PlatformApi::PlatformApi(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings), http_(new HttpClient(this)) {}

PlatformApi::~PlatformApi() = default;

QString PlatformApi::address(const QString& endpoint) const {
    return ServiceConfig(settings_).platformBaseAddress() + endpoint;
}

PlatformReply PlatformApi::replyFrom(const HttpResponse& response, PlatformData data) {
    PlatformReply reply;
    // No HTTP answer at all: the outcome stays Failed and carries the transport error.
    if (!response.answered()) {
        reply.message = response.error;
        return reply;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    // Any body that is not a JSON object fails, whatever its status; the message gives the status
    // and size but not the body, e.g. "(HTTP 502, 0 bytes)".
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reply.message = QStringLiteral("the server's answer (%1, %2 bytes) is not a JSON object")
                            .arg(statusText(response.status))
                            .arg(response.body.size());
        return reply;
    }
    const QJsonObject envelope = document.object();
    const QJsonValue status = envelope.value(QLatin1String("status"));
    // Only a JSON number equal to 1 is success; the string "1" or true is Refused.
    if (!status.isDouble() || status.toDouble() != 1.0) {
        reply.outcome = PlatformReply::Outcome::Refused;
        reply.message = envelope.value(QLatin1String("info")).toString();
        if (reply.message.isEmpty()) {
            // Without an "info", the message shows the status value the server sent, for example
            // {"status":0}.
            const QJsonObject shown{{QLatin1String("status"), status}};
            reply.message =
                QStringLiteral("the server refused the request without a reason (%1, %2)")
                    .arg(statusText(response.status),
                         QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)));
        }
        return reply;
    }
    reply.data = envelope.value(QLatin1String("data"));
    // A required but empty "data" leaves the outcome Failed and clears data, so callers never see
    // a half-success.
    if (data == PlatformData::Required && isEmpty(reply.data)) {
        reply.message = QStringLiteral("the server reported success but sent no \"data\"");
        reply.data = QJsonValue();
        return reply;
    }
    reply.outcome = PlatformReply::Outcome::Success;
    return reply;
}

HttpClient::Completion PlatformApi::handler(const QString& endpoint, PlatformData data,
                                            Completion completion) const {
    return [endpoint, data, completion = std::move(completion)](const HttpResponse& response) {
        const PlatformReply reply = replyFrom(response, data);
        // Only Failed is logged; a Refused reply passes the server's own reason to the caller
        // without logging.
        if (reply.outcome == PlatformReply::Outcome::Failed) {
            logLine(kTag, (endpoint + QStringLiteral(": ") + reply.message).toStdString());
        }
        if (completion) completion(reply);
    };
}

void PlatformApi::post(const QString& endpoint, const Form& fields, PlatformData data,
                       Completion completion) {
    // The timeout is set before each request because HttpClient reads it only when a request
    // starts.
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    http_->postForm(QUrl(address(endpoint)), fields,
                    handler(endpoint, data, std::move(completion)));
}

void PlatformApi::get(const QString& endpoint, PlatformData data, Completion completion) {
    http_->setTimeout(ServiceConfig(settings_).requestTimeout());
    http_->get(QUrl(address(endpoint)), handler(endpoint, data, std::move(completion)));
}

}  // namespace trevalo
