/*
 * Runs the Python FTP script as a child process. start builds its argument list from the options
 * and spawns it with a small fixed environment inside a private temporary folder. It then polls
 * that folder's server.out until the script prints "PORT n". stop terminates and reaps the child,
 * and start calls it first, so a restart never leaves two servers running. commands and count read
 * the command log that the script writes into the same folder.
 */
#include "FtpServer.h"

#include "TestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace trevalo::test {

using namespace std::chrono_literals;

FtpServer::~FtpServer() {
    stop();
    // Only the private folder is removed; the root folder given to start() is left alone.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Records the reason with the server's standard error appended and stops the child, then returns 0
// so start() can return fail(...) directly as its port.
int FtpServer::fail(const std::string& what) {
    error_ = what;
    const std::string log = readText(dir_ + "/server.err");
    if (!log.empty()) error_ += "\n--- ftp_server.py log ---\n" + log;
    stop();
    return 0;
}

int FtpServer::start(const std::string& root, const std::string& user, const std::string& password,
                     const FtpServerOptions& options) {
    stop();
    error_.clear();
    // The folder is made once and reused by later restarts; only the destructor removes it.
    if (dir_.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trevalo-ftpd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return fail("mkdtemp failed for " + pattern);
        dir_ = pattern;
    }
    const std::string out = dir_ + "/server.out";
    // Removing the old output keeps a PORT line from an earlier run from being read as this run's
    // port.
    std::filesystem::remove(out);
    std::filesystem::remove(dir_ + "/commands.log");
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     TREVALO_FTP_SERVER_SCRIPT,
                                     "--root",
                                     root,
                                     "--user",
                                     user,
                                     "--password",
                                     password,
                                     "--log",
                                     dir_ + "/commands.log"};
    if (options.dropAfter) {
        argv.push_back("--drop-after");
        argv.push_back(std::to_string(*options.dropAfter));
    }
    if (options.readLimit > 0) {
        argv.push_back("--read-limit");
        argv.push_back(std::to_string(options.readLimit));
    }
    if (options.failFirstUpload) argv.push_back("--fail-first-upload");
    // HOME points at the private folder, so anything the script writes there is removed with it.
    pid_ = spawnProgram(
        argv, {"PATH=/usr/bin:/bin", "HOME=" + dir_, "LANG=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1"},
        out, dir_ + "/server.err");
    if (pid_ < 0) return fail("could not start ftp_server.py");
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        // The file may be missing, empty or half written; "PORT 2121" yields word "PORT" and port
        // 2121, and anything else means poll again.
        std::istringstream first(readText(out));
        std::string word;
        int port = 0;
        if (first >> word >> port && word == "PORT" && port > 0) {
            port_ = port;
            return port_;
        }
        int status = 0;
        // WNOHANG reaps the child if it has already exited without blocking the poll.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("ftp_server.py exited during start-up");
        }
        // Polls every 5 ms for at most 30 s before giving up.
        if (std::chrono::steady_clock::now() > end) return fail("ftp_server.py printed no port");
        std::this_thread::sleep_for(5ms);
    }
}

void FtpServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A negative result from waitForChild within 5 s is added to error_; pid_ and port_ are
        // cleared either way.
        if (waitForChild(pid_, 5s) < 0) error_ += "ftp_server.py ignored SIGTERM";
    }
    pid_ = -1;
    port_ = 0;
}

std::string FtpServer::urlPrefix() const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> FtpServer::commands() const {
    std::vector<std::string> lines;
    std::istringstream text(readText(dir_ + "/commands.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// A line counts when it equals the verb or starts with the verb and a space, so "STOR" matches
// "STOR a.txt" but not "STORX".
int FtpServer::count(const std::string& verb) const {
    int n = 0;
    for (const std::string& line : commands()) {
        if (line == verb || line.rfind(verb + " ", 0) == 0) ++n;
    }
    return n;
}

}  // namespace trevalo::test
