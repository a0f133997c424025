// A loopback server that never says a word, for tests of connection
// attempts: it accepts every connection and holds it open without reading,
// or hangs up at once, or lets its backlog fill so that later connection
// requests are never answered.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace trevalo::test {

class SilentServer {
  public:
    enum class Mode {
        kAccepts,      // the TCP connection is made; no RTMP handshake follows
        kHangsUp,      // the TCP connection is made and closed at once
        kBacklogFull,  // the TCP connection request goes unanswered
    };

    // Listens on a loopback port chosen by the kernel; kAccepts and kHangsUp
    // start the thread that accepts, kBacklogFull fills the backlog. Use on
    // one thread.
    explicit SilentServer(Mode mode);
    // Stops the thread and closes every socket.
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "" when the server is ready, else what failed.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // "rtmp://127.0.0.1:<port>/torvane/tv".
    std::string url() const;
    // Connections accepted so far (kAccepts, kHangsUp). Any thread.
    int accepted() const { return accepted_.load(); }

  private:
    void acceptLoop();

    Mode mode_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::string error_;
    // The accepting thread's until it is joined.
    std::vector<int> held_;
    // Connections that fill the backlog (kBacklogFull).
    std::vector<int> fillers_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace trevalo::test
