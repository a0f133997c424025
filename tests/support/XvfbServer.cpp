#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace trevalo::test {
namespace {

// Bounds against a hung server, not timing checks.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// What the server wrote to its standard error, for the failure message.
std::string readLog(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while (text.size() < 16384 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    return text;
}

}  // namespace

XvfbServer::XvfbServer(XvfbOptions options) {
    // Xvfb's standard error goes to an unlinked file, read back on failure.
    char logPath[] = "/tmp/trevalo-xvfb-XXXXXX";
    Fd log(mkostemp(logPath, O_CLOEXEC));
    if (log.get() < 0) {
        error_ = std::string("cannot make a log file: ") + std::strerror(errno);
        return;
    }
    unlink(logPath);

    // Xvfb writes its display number into the pipe once it accepts clients.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    fcntl(writeEnd.get(), F_SETFD, 0);  // inherited by the server only

    const std::string fdText = std::to_string(writeEnd.get());
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    std::vector<std::string> args{"Xvfb",      "-displayfd",
                                  fdText,      "-screen",
                                  "0",         screen,
                                  "-nolisten", "tcp",
                                  "-noreset",  options.sharedMemory ? "+extension" : "-extension",
                                  "MIT-SHM"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), log.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), log.get(), 2);
    const int rc = posix_spawnp(&pid_, "Xvfb", actions.get(), nullptr, argv.data(), environ);
    writeEnd.reset();
    if (rc != 0) {
        pid_ = -1;
        error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
        return;
    }

    std::string number;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{readEnd.get(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(readEnd.get(), buf, sizeof buf);
        if (n <= 0) break;  // the server exited before it was ready
        number.append(buf, n);
        if (number.find('\n') != std::string::npos) break;
    }
    const size_t newline = number.find('\n');
    if (newline == std::string::npos || newline == 0) {
        error_ = "Xvfb did not start: " + readLog(log.get());
        stop();
        return;
    }
    display_ = ":" + number.substr(0, newline);
}

XvfbServer::~XvfbServer() {
    stop();
}

void XvfbServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    display_.clear();
}

}  // namespace trevalo::test
