/*
 * Runs GETs and form POSTs through one network manager and keeps each reply in pending_ under an
 * increasing id until finish takes it out. start registers the reply, connects its finished signal
 * to finish(id) and arms a single-shot timer owned by the reply. The timer and cancel both record
 * a failure text and abort, which makes the reply emit finished, so finish is the one place that
 * removes the entry, picks the result and runs the completion. The destructor empties pending_
 * before aborting, so no completion runs after it.
 */
#include "HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace trevalo {
namespace {

// The server answered, whatever its status: its body is the caller's to
// read. Connection and proxy failures (codes below 200) are not answers,
// even when a status line came before them.
bool isAnswer(const QNetworkReply& reply, int status) {
    // A missing status attribute converts to 0, which means no status line arrived.
    if (status <= 0) return false;
    const int error = reply.error();
    // Qt numbers its content, protocol and server errors from ContentAccessDenied upward, so a 404
    // still counts as an answer with a body while a refused connection does not.
    return error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied;
}

QString seconds(std::chrono::milliseconds span) {
    // For example, 30000 ms gives "30" and 1500 ms gives "1.5".
    return QString::number(static_cast<double>(span.count()) / 1000.0, 'g', 6);
}

}  // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() {
    // Moving the map out first leaves pending_ empty, so a finish or timeout reached during abort
    // finds no entry and no completion runs.
    auto pending = std::move(pending_);
    for (auto& [id, request] : pending) {
        request.reply->disconnect(this);
        request.reply->abort();
        request.reply->deleteLater();
    }
}

QNetworkRequest HttpClient::request(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Trevalo"));
    return request;
}

QByteArray HttpClient::formBody(const Form& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name);
        body += '=';
        body += QUrl::toPercentEncoding(value);
    }
    return body;
}

quint64 HttpClient::get(const QUrl& url, Completion completion) {
    return start(manager_->get(request(url)), std::move(completion));
}

quint64 HttpClient::postForm(const QUrl& url, const Form& fields, Completion completion) {
    QNetworkRequest form = request(url);
    form.setHeader(QNetworkRequest::ContentTypeHeader,
                   QStringLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    return start(manager_->post(form, formBody(fields)), std::move(completion));
}

quint64 HttpClient::start(QNetworkReply* reply, Completion completion) {
    // Ids start at 1 and only grow, so an ended request's id never matches a later one.
    const quint64 id = nextId_++;
    pending_[id] = Pending{reply, std::move(completion), {}};
    connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
    // Parented to the reply, so the timer is deleted together with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Copied so the message reports the limit this request started with, even if setTimeout
    // changes later.
    const auto limit = timeout_;
    connect(timer, &QTimer::timeout, this, [this, id, limit] {
        const auto it = pending_.find(id);
        if (it == pending_.end()) return;
        it->second.failure = QStringLiteral("no answer from %1 within %2 s")
                                 .arg(it->second.reply->url().authority(), seconds(limit));
        // abort makes the reply emit finished, and finish then reports this text instead of Qt's
        // own error.
        it->second.reply->abort();
    });
    timer->start(limit);
    return id;
}

void HttpClient::cancel(quint64 id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second.failure = QStringLiteral("cancelled");
    it->second.reply->abort();
}

// Moves the entry out and erases it before anything else, so a completion that calls cancel or
// starts a new request cannot reach this one.
void HttpClient::finish(quint64 id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    Pending request = std::move(it->second);
    pending_.erase(it);
    QNetworkReply* reply = request.reply;
    reply->disconnect(this);
    // deleteLater instead of delete, since this runs inside the reply's own finished signal.
    reply->deleteLater();

    HttpResponse response;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failure the client recorded wins over any status; then a real answer; otherwise Qt's error
    // text.
    if (request.failure.isEmpty() && isAnswer(*reply, status)) {
        response.status = status;
        response.body = reply->readAll();
    } else if (!request.failure.isEmpty()) {
        response.error = request.failure;
    } else {
        response.error = reply->errorString();
    }
    if (request.completion) request.completion(response);
}

}  // namespace trevalo
