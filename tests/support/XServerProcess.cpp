/*
 * Starts X servers and tools as child processes with posix_spawnp. Each child reads standard input
 * from /dev/null and writes both outputs into an unlinked temporary file, which is read back only
 * to explain a failure. startXServer passes the write end of a pipe through -displayfd and reads
 * the display number from the other end until a line arrives, the pipe closes or kStartLimit
 * passes. A failed start is undone with stopXServer. runTool waits for a tool and turns a failed
 * exit into an error text.
 */
#include "XServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace trevalo::test {
namespace {

// Bounds against a hung server, not timing checks.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);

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

// An unlinked file for a child's output, read back for failure messages.
int logFile() {
    // Unlinking right after mkostemp leaves the file reachable only through the descriptor, so it
    // vanishes when the last copy closes. O_CLOEXEC keeps it out of children except through
    // spawn's dup2.
    char path[] = "/tmp/trevalo-xlog-XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) unlink(path);
    return fd;
}

std::string readLog(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    // The child shared the file offset, so reading rewinds first. It stops once 16384 bytes are
    // held, so the text can exceed that by less than one 4096-byte buffer.
    lseek(fd, 0, SEEK_SET);
    while (text.size() < 16384 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    return text;
}

// Starts args with stdin from /dev/null and stdout and stderr into `log`.
// The pid, or -1 with *error set.
pid_t spawn(std::vector<std::string> args, int log, std::string* error) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    // The copies dup2 makes on 1 and 2 are not close-on-exec, so the child gets the log even
    // though `log` itself is O_CLOEXEC.
    posix_spawn_file_actions_adddup2(actions.get(), log, 1);
    posix_spawn_file_actions_adddup2(actions.get(), log, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        *error = "cannot start " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

}  // namespace

StartedXServer startXServer(std::vector<std::string> args) {
    StartedXServer server;
    Fd log(logFile());
    if (log.get() < 0) {
        server.error = std::string("cannot make a log file: ") + std::strerror(errno);
        return server;
    }
    // The server writes its display number into the pipe once it accepts
    // clients.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        server.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return server;
    }
    Fd readEnd(fds[0]);
    {
        // The write end closes here when this block ends, so the only open write end is the
        // server's. If the server exits, the read end sees end of file instead of waiting out the
        // limit.
        Fd writeEnd(fds[1]);
        fcntl(writeEnd.get(), F_SETFD, 0);  // inherited by the server only
        // E.g. {"Xvfb", "-screen", ...} becomes {"Xvfb", "-displayfd", "7", "-screen", ...} when
        // the write end is descriptor 7.
        args.insert(args.begin() + 1, {"-displayfd", std::to_string(writeEnd.get())});
        server.pid = spawn(args, log.get(), &server.error);
    }
    if (server.pid <= 0) return server;

    std::string number;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{readEnd.get(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(readEnd.get(), buf, sizeof buf);
        if (n <= 0) break;  // the server exited before it was ready
        number.append(buf, n);
        // The number may arrive in pieces, so bytes collect until a newline; e.g. "57\n" gives
        // display ":57".
        if (number.find('\n') != std::string::npos) break;
    }
    const size_t newline = number.find('\n');
    // No newline (timeout or early exit) and an empty number both count as failure.
    if (newline == std::string::npos || newline == 0) {
        server.error = args[0] + " did not start: " + readLog(log.get());
        stopXServer(server.pid);
        return server;
    }
    server.display = ":" + number.substr(0, newline);
    return server;
}

void stopXServer(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // pid is the caller's field, so a second call returns at once.
    pid = -1;
}

bool runTool(std::vector<std::string> args, std::string* error) {
    Fd log(logFile());
    const pid_t pid = spawn(args, log.get(), error);
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = args[0] + " failed: " + readLog(log.get());
        return false;
    }
    return true;
}

}  // namespace trevalo::test
