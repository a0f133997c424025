// A private headless sway for tests: a software-rendered compositor with
// one output of a chosen size filled with a solid background colour, its
// sockets in a runtime folder of its own (mode 0700). Run as root, it runs
// sway as the user "nobody", since sway refuses to run as root. Killed and
// reaped with the object, and the folder removed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace trevalo::test {

class TempDir;

struct SwayOptions {
    int width = 640;
    int height = 480;
    std::string background = "#3366cc";  // "#rrggbb"
};

class SwayServer {
  public:
    // Starts sway and returns once its output has the asked size (or it
    // failed: ok() false, error() tells why, with sway's log). Every process
    // it starts is killed when the starting thread ends: use it from one
    // thread that outlives it (the test's).
    explicit SwayServer(SwayOptions options = {});
    ~SwayServer();
    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    bool ok() const { return pid_ > 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    // The runtime folder, for XDG_RUNTIME_DIR.
    std::string runtimeDir() const;
    // The Wayland socket's name in runtimeDir() ("wayland-1"), for
    // WAYLAND_DISPLAY beside XDG_RUNTIME_DIR.
    const std::string& socketName() const { return socketName_; }
    // The socket's full path: a display name that needs no XDG_RUNTIME_DIR.
    std::string display() const;
    pid_t pid() const { return pid_; }

    // Runs `swaymsg args...` against this sway (e.g. {"output", "HEADLESS-1",
    // "resolution", "800x480"}); false, with its output in *output when
    // given, when it failed or took more than 30 s. Test thread.
    bool swaymsg(const std::vector<std::string>& args, std::string* output = nullptr) const;

    // Kills sway at once, as a compositor that crashes, and reaps it.
    void kill();

  private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    std::string socketName_;
    std::string ipcSocket_;
    std::string error_;
};

}  // namespace trevalo::test
