/*
 * Opens a loopback listener on a kernel-chosen port, then acts according to the mode. kAccepts and
 * kHangsUp start a thread that accepts connections and either keeps or closes them. kBacklogFull
 * instead fills the listen queue from the constructor, using non-blocking filler sockets that stay
 * open so the queue stays full. The accept thread waits on the listener and a pipe. The destructor
 * writes to the pipe, joins the thread, then closes every socket.
 */
#include "SilentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trevalo::test {
namespace {

// Connection requests tried until one stays unanswered.
constexpr int kMostFillers = 16;

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A non-blocking connection request; true when it was answered within
// 200 ms.
bool answered(int fd, int port) {
    const sockaddr_in addr = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return true;  // refused: not what fills a backlog
    pollfd p = {fd, POLLOUT, 0};
    // Any result but a timeout, a poll error included, counts as answered, so only a request that
    // stays silent for 200 ms ends the filling.
    return poll(&p, 1, 200) != 0;
}

}  // namespace

SilentServer::SilentServer(Mode mode) : mode_(mode) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    // A backlog of 0 keeps the queue as short as the kernel allows, so few fillers are needed
    // before one goes unanswered.
    const int backlog = mode == Mode::kBacklogFull ? 0 : 16;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        listen(listener_, backlog) != 0) {
        error_ = std::string("no listening socket: ") + std::strerror(errno);
        return;
    }
    // The port comes from getsockname, because binding port 0 lets the kernel choose it.
    port_ = ntohs(addr.sin_port);
    if (mode == Mode::kBacklogFull) {
        for (int i = 0; i < kMostFillers; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            fillers_.push_back(fd);
            // The first unanswered request returns with error_ still empty: the queue is full and
            // later connects hang. If all 16 are answered, the error below is set.
            if (!answered(fd, port_)) return;
        }
        error_ = "the backlog did not fill";
        return;
    }
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    thread_ = std::thread([this] { acceptLoop(); });
}

SilentServer::~SilentServer() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stopPipe_[1], &byte, 1);
        thread_.join();
    }
    for (const int fd : held_) close(fd);
    for (const int fd : fillers_) close(fd);
    for (const int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
    if (listener_ >= 0) close(listener_);
}

std::string SilentServer::url() const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/torvane/tv";
}

void SilentServer::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked before accepting, so stopping wins even when a connection is
        // waiting.
        if (p[1].revents != 0) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (mode_ == Mode::kHangsUp) {
            close(fd);
        } else {
            held_.push_back(fd);
        }
        // Counted atomically because accepted() may be read from other threads; held_ is touched
        // only by this thread until the join.
        accepted_.fetch_add(1);
    }
}

}  // namespace trevalo::test
