// A private Xtigervnc for tests whose screen changes size: an X server like
// XvfbServer (free display number, local clients only, no VNC port, no
// password) whose RandR can resize the screen. Killed and reaped with the
// object.
#pragma once

#include <sys/types.h>

#include <string>

namespace trevalo::test {

class VncServer {
  public:
    // Starts the server with a screen of width x height at depth 24 and
    // returns once it accepts connections (or has failed: ok() false,
    // error() tells why). Test thread.
    VncServer(int width, int height);
    ~VncServer();
    VncServer(const VncServer&) = delete;
    VncServer& operator=(const VncServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // The display name, e.g. ":57"; empty when the server did not start.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Sets the screen's size with `xrandr -s`, as a user would; the size
    // must be one of the server's modes (640x480, 800x600, 1024x768,
    // 1280x720, 1280x1024, 1920x1080, ...). Returns once the server has
    // applied it; false, with error() telling why, when it refused. Test
    // thread.
    bool resize(int width, int height);

  private:
    void stop();

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace trevalo::test
