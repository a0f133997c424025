// A loopback FTP server for tests (tests/support/ftp_server.py over
// pyftpdlib): one account with every permission on a root folder the test
// owns, a record of the commands it received, and optional faults.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trevalo::test {

struct FtpServerOptions {
    // The first upload's data connection is reset once this many bytes of
    // the file are stored; later uploads go through.
    std::optional<int64_t> dropAfter;
    // Uploads are read at no more than this many bytes per second (0: no
    // limit).
    int64_t readLimit = 0;
    // The first STOR or APPE is refused (451) before a file is created.
    bool failFirstUpload = false;
};

class FtpServer {
  public:
    FtpServer() = default;
    // Stops the server and removes its own folder (not the root).
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Starts a server for `root` and waits until it listens. Its port, or 0
    // with error() saying why. The process is killed when the calling thread
    // ends, so start it from the thread that outlives it (the test's).
    int start(const std::string& root, const std::string& user, const std::string& password,
              const FtpServerOptions& options = {});
    // Terminates and reaps the server; nothing when it does not run.
    void stop();

    int port() const { return port_; }
    // The server process (to stop and continue it), or -1.
    pid_t pid() const { return pid_; }
    // "ftp://127.0.0.1:PORT/".
    std::string urlPrefix() const;
    // The commands received so far, one per entry ("STOR name", "SIZE name",
    // "APPE name", "EPRT |1|127.0.0.1|...|", "PASS ***").
    std::vector<std::string> commands() const;
    // How many received commands have the verb `verb` ("STOR", "APPE").
    int count(const std::string& verb) const;
    // Why start() failed, with the server's standard error.
    const std::string& error() const { return error_; }

  private:
    int fail(const std::string& what);

    std::string dir_;  // log and output files
    std::string error_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace trevalo::test
