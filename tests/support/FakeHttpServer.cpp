/*
 * Implements the loopback HTTP server. A QThread owns a QTcpServer on a port the system picks and
 * hands that port back through a promise; the constructor blocks on it. Each connection collects
 * bytes until parse finds a full request (head plus Content-Length body), then asks the owner's
 * answerFor. answerFor records the request under the mutex and returns a one-shot answer before
 * the standing one, else a 404. spinUntil and spinFor run the calling thread's Qt events so a test
 * can wait for asynchronous results.
 */
#include "FakeHttpServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <future>

namespace trevalo::test {
namespace {

// Each byte is cast to unsigned char before std::tolower, which keeps negative char values out of
// tolower.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// '+' becomes a space before percent-decoding, so "a+b%2B" decodes to "a b+".
std::string decode(const QByteArray& part) {
    QByteArray text = part;
    text.replace('+', ' ');
    return QUrl::fromPercentEncoding(text).toStdString();
}

// Any status not listed still gets a phrase, so the status line always has three parts.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        default:
            return "Status";
    }
}

// The request at the start of `buffer` once it is complete; its length in
// `used`.
bool parse(const QByteArray& buffer, FakeRequest& request, qsizetype& used) {
    // Returns false until the blank line that ends the head has arrived; the readyRead handler
    // calls again with more bytes.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return false;
    // Split on '\n' only; the trimmed() calls below drop the '\r' that ends each line.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // "POST /x?a=1 HTTP/1.1" gives method "POST" and target "/x?a=1"; value() yields empty arrays
    // when parts are missing.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // Reset so a request object filled on an earlier call keeps no old headers or fields.
    request = FakeRequest{};
    request.method = first.value(0).toStdString();
    const QByteArray target = first.value(1);
    // Target "/x?a=1" gives path "/x" and query "a=1", which stays percent-encoded.
    const qsizetype mark = target.indexOf('?');
    request.path = (mark < 0 ? target : target.left(mark)).toStdString();
    request.query = mark < 0 ? std::string() : target.mid(mark + 1).toStdString();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const std::string name = lower(line.left(colon).trimmed().toStdString());
        const std::string value = line.mid(colon + 1).trimmed().toStdString();
        request.headers.emplace_back(name, value);
        // A later Content-Length header overrides an earlier one.
        if (name == "content-length") length = std::stoll(value);
    }
    // Body not complete yet: with the head ending at offset 100 and a length of 20, at least 124
    // bytes must be buffered.
    if (buffer.size() < headEnd + 4 + length) return false;
    const QByteArray body = buffer.mid(headEnd + 4, length);
    request.body = body.toStdString();
    // Form fields are filled only for URL-encoded posts; header() needs the lower-case name
    // because names are stored lower-cased.
    if (request.header("content-type").find("x-www-form-urlencoded") != std::string::npos) {
        for (const QByteArray& pair : body.split('&')) {
            if (pair.isEmpty()) continue;
            const qsizetype eq = pair.indexOf('=');
            // A pair without '=' becomes a field with an empty value; empty pairs, as in
            // "a=1&&b=2", are skipped above.
            request.form.emplace_back(decode(eq < 0 ? pair : pair.left(eq)),
                                      eq < 0 ? std::string() : decode(pair.mid(eq + 1)));
        }
    }
    // used covers the head, the blank line and the body, so the caller removes exactly this
    // request and keeps any bytes that follow.
    used = headEnd + 4 + length;
    return true;
}

}  // namespace

// Linear search in arrival order: the first header with this name wins, and an absent header gives
// an empty string.
std::string FakeRequest::header(const std::string& lowerCaseName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) return value;
    }
    return {};
}

// With a repeated key the first value wins; an absent key gives an empty string.
std::string FakeRequest::field(const std::string& name) const {
    for (const auto& [key, value] : form) {
        if (key == name) return value;
    }
    return {};
}

// Keeps the body's order and any repeated names.
std::vector<std::string> FakeRequest::fieldNames() const {
    std::vector<std::string> names;
    for (const auto& field : form) names.push_back(field.first);
    return names;
}

// Runs the event loop that the listening socket and all client sockets live on, so every handler
// below runs on this thread and reaches the owner only through answerFor.
class FakeHttpServer::Thread : public QThread {
  public:
    Thread(FakeHttpServer& owner, std::promise<uint16_t> listening)
        : owner_(owner), listening_(std::move(listening)) {}

  protected:
    void run() override {
        QTcpServer server;
        // Port 0 lets the system pick a free port. On failure 0 is published so the constructor
        // does not block forever and ok() reports false.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            listening_.set_value(0);
            return;
        }
        // The server is the context object, so this connection ends when the server is destroyed
        // at the end of run().
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) serve(socket);
        });
        // The constructor is blocked on this value until it is set.
        listening_.set_value(server.serverPort());
        // Runs until quit() from the destructor; the server and the sockets it parents are then
        // destroyed as run() returns.
        exec();
    }

  private:
    // Each socket gets its own buffer, shared with its readyRead handler, so partial requests on
    // different connections never mix.
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            FakeRequest request;
            qsizetype used = 0;
            // Incomplete request: the bytes stay buffered until the next readyRead.
            if (!parse(*buffer, request, used)) return;
            buffer->remove(0, used);
            // answerFor takes the owner's mutex, because the test thread may change answers or
            // read requests at the same time.
            const FakeAnswer answer = owner_.answerFor(request);
            switch (answer.mode) {
                case FakeAnswer::Mode::Hang:
                    // No reply and no close: the client waits until it gives up or the server
                    // thread ends.
                    return;
                case FakeAnswer::Mode::Close:
                    // abort() resets the connection at once and discards anything still queued for
                    // writing.
                    socket->abort();
                    return;
                case FakeAnswer::Mode::Answer:
                    break;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " " +
                              reason(answer.status) +
                              "\r\nContent-Type: " + QByteArray::fromStdString(answer.contentType) +
                              "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                              "\r\nConnection: close\r\n\r\n";
            socket->write(head + QByteArray::fromStdString(answer.body));
            // disconnectFromHost lets the queued reply go out before closing; the disconnected
            // signal then schedules deletion.
            socket->disconnectFromHost();
        });
        // deleteLater runs in this thread's event loop, after the current handler has returned.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    FakeHttpServer& owner_;
    std::promise<uint16_t> listening_;
};

FakeHttpServer::FakeHttpServer() {
    std::promise<uint16_t> listening;
    std::future<uint16_t> port = listening.get_future();
    thread_ = std::make_unique<Thread>(*this, std::move(listening));
    thread_->start();
    // Blocks until the thread has either listened (a real port) or failed (0).
    port_ = port.get();
}

FakeHttpServer::~FakeHttpServer() {
    // quit() ends exec() and wait() joins the thread, so no handler can reach mutex_ or the answer
    // maps after this object is gone.
    thread_->quit();
    thread_->wait();
}

std::string FakeHttpServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::base() const {
    return "http://" + hostPort();
}

void FakeHttpServer::answer(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

void FakeHttpServer::answerOnce(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    onceAnswers_[path].push_back(std::move(answer));
}

FakeAnswer FakeHttpServer::answerFor(const FakeRequest& request) {
    std::lock_guard lock(mutex_);
    // Every request is recorded, including those answered with Hang or Close.
    requests_.push_back(request);
    // operator[] leaves an empty queue behind for a path never given a one-shot answer, which then
    // falls through to the standing answer.
    auto& once = onceAnswers_[request.path];
    if (!once.empty()) {
        FakeAnswer answer = std::move(once.front());
        once.pop_front();
        return answer;
    }
    const auto it = answers_.find(request.path);
    if (it != answers_.end()) return it->second;
    // Fallback for any path with no one-shot or standing answer.
    return FakeAnswer::json(R"({"status":0,"info":"no such endpoint"})", 404);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can use it while the server keeps
    // recording.
    return requests_;
}

std::vector<FakeRequest> FakeHttpServer::requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeRequest> matching;
    for (const FakeRequest& request : requests_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void FakeHttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool spinUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The tick wakes the wait below at least every 10 ms.
    QTimer tick;
    tick.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // The limit is checked only after pred fails, so a pred that already holds returns true
        // even with a zero limit.
        if (timer.elapsed() > limit.count()) return false;
        // Blocks until some event arrives; the timer above makes sure that happens at least every
        // 10 ms.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    // The limit lies one second past span, so the time check ends the loop rather than the limit.
    spinUntil([&] { return timer.elapsed() >= span.count(); }, span + std::chrono::seconds(1));
}

}  // namespace trevalo::test
