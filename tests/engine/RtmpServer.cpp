/*
 * Runs a throwaway nginx RTMP server as a child process. The constructor reserves a port and a
 * folder; start() writes a fresh configuration for each start and polls until the port accepts;
 * pause() and resume() freeze and thaw it with signals; stop() terminates and reaps it. pid_ is
 * the only running state. Every start bumps starts_, which names both the record folder and the
 * configuration, and recordings() walks those folders in start order.
 */
#include "RtmpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A port that was free a moment ago (the kernel's choice for port 0).
int freePort() {
    // Binding to port 0 lets the kernel choose a port, which getsockname then reads back; any
    // failing step gives 0, which start() reports as no free port.
    const Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (fd.get() < 0 || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

// A successful connect shows nginx is listening; start() polls this as its readiness test.
bool accepts(int port) {
    const Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in addr = loopback(port);
    return fd.get() >= 0 &&
           connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

RtmpServer::RtmpServer(std::string application)
    : dir_(std::make_unique<TempDir>("trevalo-rtmp")),
      application_(std::move(application)),
      port_(freePort()) {}

RtmpServer::~RtmpServer() {
    stop();
}

std::filesystem::path RtmpServer::recordDir(int start) const {
    return *dir_ / ("rec-" + std::to_string(start));
}

bool RtmpServer::start() {
    // A second start while nginx runs changes nothing and keeps the same record folder.
    if (running()) return true;
    error_.clear();
    if (port_ == 0) {
        error_ = "no free port";
        return false;
    }
    // Counting the start before building paths gives each start its own rec-N folder and
    // nginx-N.conf, so earlier recordings survive a restart.
    ++starts_;
    const std::filesystem::path records = recordDir(starts_);
    std::filesystem::create_directories(records);
    const std::filesystem::path conf = *dir_ / ("nginx-" + std::to_string(starts_) + ".conf");
    {
        // One process without a master: stop() reaches nginx by its pid.
        std::ofstream out(conf);
        out << "load_module " << kRtmpModule << ";\n"
            << "daemon off;\nmaster_process off;\n"
            << "pid " << (*dir_ / "nginx.pid").string() << ";\n"
            << "error_log " << (*dir_ / "error.log").string() << " info;\n"
            << "events { worker_connections 64; }\n"
            << "rtmp {\n  server {\n    listen 127.0.0.1:" << port_ << ";\n"
            << "    application " << application_ << " {\n"
            << "      live on;\n      record all;\n"
            << "      record_path " << records.string() << ";\n"
            << "      record_unique on;\n    }\n  }\n}\n";
        if (!out) {
            error_ = "could not write " + conf.string();
            return false;
        }
    }
    const std::string errorLog = (*dir_ / "error.log").string();
    // nginx runs with the temporary folder as prefix and with this start's error log and
    // configuration; nginx.out is read back below if nginx exits early.
    pid_ = spawnLogged({kNginx, "-p", dir_->path().string(), "-e", errorLog, "-c", conf.string()},
                       {}, (*dir_ / "nginx.out").string());
    if (pid_ <= 0) {
        pid_ = -1;
        error_ = "could not start nginx";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms for up to 10 s. A child that exits meanwhile is reaped by this waitpid, so
    // pid_ is cleared here without calling stop().
    while (!accepts(port_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "nginx exited: " + readText(*dir_ / "nginx.out") + log();
            return false;
        }
        if (std::chrono::steady_clock::now() > end) {
            // On timeout the process is still running, so stop() ends and reaps it before the
            // error is set.
            stop();
            error_ = "nginx did not listen on port " + std::to_string(port_) + ": " + log();
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool RtmpServer::pause() {
    return running() && kill(pid_, SIGSTOP) == 0;
}

bool RtmpServer::resume() {
    return running() && kill(pid_, SIGCONT) == 0;
}

void RtmpServer::stop() {
    if (!running()) return;
    // SIGCONT follows SIGTERM so that a server frozen by pause() wakes up and handles the
    // termination.
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    const auto end = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child lives; after 5 s, SIGKILL and a blocking wait
    // make sure it is reaped.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
}

std::string RtmpServer::url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + application_ + "/" + stream;
}

std::vector<std::filesystem::path> RtmpServer::recordings() const {
    std::vector<std::filesystem::path> all;
    for (int start = 1; start <= starts_; ++start) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error_code overload, a missing or unreadable folder yields no entries instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(recordDir(start), ec)) {
            if (entry.path().extension() == ".flv") files.push_back(entry.path());
        }
        // Names end in the connection's start time in seconds.
        std::sort(files.begin(), files.end());
        all.insert(all.end(), files.begin(), files.end());
    }
    return all;
}

std::string RtmpServer::log() const {
    return readText(*dir_ / "error.log");
}

}  // namespace trevalo::test
