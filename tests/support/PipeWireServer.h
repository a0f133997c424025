// A private PipeWire daemon with its session manager (WirePlumber) and the
// session bus WirePlumber needs, for tests, in a runtime folder of its own;
// all are killed and reaped with the object, and the folder removed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace trevalo::test {

class TempDir;

class PipeWireServer {
  public:
    // Starts both and returns once the daemon's socket is there (or it
    // failed: ok() false, error() tells why). Use it from one thread that
    // outlives it: its processes are killed when the starting thread ends.
    PipeWireServer();
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The runtime folder, for XDG_RUNTIME_DIR.
    std::string runtimeDir() const;
    // The daemon's socket.
    std::string socket() const;
    // A new connection to the daemon's socket, as the desktop portal hands
    // one out; the caller owns the descriptor. -1 when it fails.
    int connect() const;

  private:
    std::unique_ptr<TempDir> dir_;
    pid_t bus_ = -1;
    pid_t daemon_ = -1;
    pid_t manager_ = -1;
    std::string error_;
};

}  // namespace trevalo::test
