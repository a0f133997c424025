// Asynchronous HTTP requests over Qt Network: GETs and URL-encoded form
// POSTs, each bounded by a timeout and ended exactly once on the client's
// thread (the main thread).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace trevalo {

// What came back: the server's answer (any HTTP status), or why none came.
struct HttpResponse {
    int status = 0;   // HTTP status; 0 when no answer came
    QByteArray body;  // the answer's body
    QString error;    // empty when the server answered; else why it did not
    bool answered() const { return status != 0; }
};

class HttpClient : public QObject {
    Q_OBJECT

  public:
    // Text fields in the order they are sent.
    using Form = QList<QPair<QString, QString>>;
    // Runs once per request on the client's thread.
    using Completion = std::function<void(const HttpResponse&)>;

    // Main thread. Requests time out after 30 s until setTimeout.
    explicit HttpClient(QObject* parent = nullptr);
    // Ends the requests in flight without running their completions.
    ~HttpClient() override;

    // Main thread. Applies to the requests started afterwards.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Main thread. Starts a GET or a POST of `fields` (UTF-8,
    // application/x-www-form-urlencoded). Returns the request's id for
    // cancel().
    quint64 get(const QUrl& url, Completion completion);
    quint64 postForm(const QUrl& url, const Form& fields, Completion completion);

    // Main thread. Ends the request: its completion runs with the error
    // "cancelled". Unknown or ended ids are ignored.
    void cancel(quint64 id);

    // The form's body: name=value pairs joined by "&", percent-encoded UTF-8
    // (every byte but letters, digits and "-._~"). Any thread.
    static QByteArray formBody(const Form& fields);

  private:
    struct Pending {
        QNetworkReply* reply = nullptr;
        Completion completion;
        QString failure;  // set when the client ends the request itself
    };

    quint64 start(QNetworkReply* reply, Completion completion);
    void finish(quint64 id);
    QNetworkRequest request(const QUrl& url) const;

    // Main thread only.
    QNetworkAccessManager* manager_;
    std::chrono::milliseconds timeout_{30000};
    std::map<quint64, Pending> pending_;
    quint64 nextId_ = 1;
};

}  // namespace trevalo
