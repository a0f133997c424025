// The platform's HTTP API: the endpoints below "http://" + web host +
// "/index.php/Data/", asked with URL-encoded form POSTs (the update check
// with a GET), answering a JSON object {"status", "info", "data"} in which
// exactly the number 1 as "status" means success.
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

#include "HttpClient.h"

namespace trevalo {

class SettingsStore;

// The outcome of one request.
struct PlatformReply {
    enum class Outcome {
        Success,  // "status" 1; `data` holds "data"
        Refused,  // another "status"; `message` is the server's "info"
        Failed,   // no usable answer; `message` says why
    };
    Outcome outcome = Outcome::Failed;
    QString message;
    QJsonValue data;
    bool ok() const { return outcome == Outcome::Success; }
};

// Whether a success must carry a "data" that is not empty (null, absent,
// "", {} or []). Without it such an answer fails with a message.
enum class PlatformData { Required, Optional };

class PlatformApi : public QObject {
    Q_OBJECT

  public:
    using Form = HttpClient::Form;
    // Runs once per request on the main thread.
    using Completion = std::function<void(const PlatformReply&)>;

    // Main thread. Reads the host and the timeout from `settings` (see
    // ServiceConfig.h) at each request; the store must outlive the object.
    explicit PlatformApi(SettingsStore& settings, QObject* parent = nullptr);
    // Ends the requests in flight without running their completions.
    ~PlatformApi() override;

    // The endpoint's address: the base address followed by `endpoint`.
    // Any thread.
    QString address(const QString& endpoint) const;

    // Main thread. POSTs `fields`, in their order, to the endpoint.
    void post(const QString& endpoint, const Form& fields, PlatformData data,
              Completion completion);
    // Main thread. GETs the endpoint.
    void get(const QString& endpoint, PlatformData data, Completion completion);

    // The reply that `response` makes. Any thread.
    static PlatformReply replyFrom(const HttpResponse& response, PlatformData data);

  private:
    HttpClient::Completion handler(const QString& endpoint, PlatformData data,
                                   Completion completion) const;

    SettingsStore& settings_;
    HttpClient* http_;  // main thread only
};

}  // namespace trevalo
