// A private RTMP server for tests: nginx with its RTMP module on a loopback
// port, in a folder of its own, recording every stream published to its
// application as FLV files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace trevalo::test {

class RtmpServer {
  public:
    // Picks a free loopback port and prepares the folder; nothing runs yet.
    // `application` is the RTMP application path that publishes are
    // accepted on. Use on one thread: nginx dies with the thread that
    // started it.
    explicit RtmpServer(std::string application = "torvane");
    // Stops nginx and removes the folder with the recordings.
    ~RtmpServer();
    RtmpServer(const RtmpServer&) = delete;
    RtmpServer& operator=(const RtmpServer&) = delete;

    // Starts nginx on port() and waits until it accepts connections. Each
    // start records into a folder of its own, so a restart keeps what was
    // recorded before. False (see error()) when nginx did not come up.
    bool start();
    // SIGTERM, then waits until nginx has exited (SIGKILL after 5 s):
    // connections are cut and the recordings are complete on disk.
    void stop();
    bool running() const { return pid_ > 0; }
    // SIGSTOP / SIGCONT: a server that keeps its connections open but reads
    // nothing.
    bool pause();
    bool resume();

    int port() const { return port_; }
    // "rtmp://127.0.0.1:<port>/<application>/<stream>".
    std::string url(const std::string& stream = "tv") const;

    // The FLV files recorded so far: one per publishing connection, in the
    // order of the starts, then of their connections. nginx names them
    // "<stream>-<unix seconds>.flv": two publishes of one stream within the
    // same second of one start share a file (the later one replaces it).
    std::vector<std::filesystem::path> recordings() const;

    const std::string& error() const { return error_; }
    // nginx's error log (level info: connects, publishes, disconnects).
    std::string log() const;

  private:
    std::filesystem::path recordDir(int start) const;

    std::unique_ptr<TempDir> dir_;
    std::string application_;
    int port_ = 0;
    int starts_ = 0;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace trevalo::test
