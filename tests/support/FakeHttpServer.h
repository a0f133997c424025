// A small HTTP/1.1 server on loopback, on a thread of its own, that records
// every request before it answers and answers each path as the test says:
// a status and a body, no answer at all, or a closed connection. Requests
// to paths without an answer get 404.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace trevalo::test {

struct FakeRequest {
    std::string method;
    std::string path;                                          // without the query
    std::string query;                                         // after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    // The body's fields, decoded, in their order (form posts only).
    std::vector<std::pair<std::string, std::string>> form;

    std::string header(const std::string& lowerCaseName) const;
    // The decoded field's value; empty when absent.
    std::string field(const std::string& name) const;
    std::vector<std::string> fieldNames() const;
};

struct FakeAnswer {
    enum class Mode { Answer, Hang, Close };
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    Mode mode = Mode::Answer;

    static FakeAnswer json(std::string body, int status = 200) {
        return FakeAnswer{status, std::move(body)};
    }
    static FakeAnswer hang() { return FakeAnswer{0, {}, {}, Mode::Hang}; }
    static FakeAnswer close() { return FakeAnswer{0, {}, {}, Mode::Close}; }
};

class FakeHttpServer {
  public:
    // Listens on 127.0.0.1 on a free port; check ok(). Needs a
    // QCoreApplication.
    FakeHttpServer();
    // Stops the thread; hanging connections are closed.
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT" and "http://127.0.0.1:PORT".
    std::string hostPort() const;
    std::string base() const;

    // Any thread. The answer to every later request to `path`.
    void answer(const std::string& path, FakeAnswer answer);
    // Any thread. Answers the next request to `path` once, before the
    // standing answer.
    void answerOnce(const std::string& path, FakeAnswer answer);

    // Any thread. The requests so far, in the order they came.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requestsTo(const std::string& path) const;
    void clearRequests();

  private:
    class Thread;
    friend class Thread;
    FakeAnswer answerFor(const FakeRequest& request);

    mutable std::mutex mutex_;  // guards the three fields below
    std::map<std::string, FakeAnswer> answers_;
    std::map<std::string, std::deque<FakeAnswer>> onceAnswers_;
    std::vector<FakeRequest> requests_;
    std::unique_ptr<Thread> thread_;
    uint16_t port_ = 0;  // set before the constructor returns
};

// Runs the calling thread's Qt events until `pred` holds; false after
// `limit` (a bound against hangs, not a timing check).
bool spinUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(30));
// Runs the calling thread's Qt events for `span`.
void spinFor(std::chrono::milliseconds span);

}  // namespace trevalo::test
