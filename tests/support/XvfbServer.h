// A private Xvfb for tests: it picks a free display number itself, accepts
// local connections only, and is killed and reaped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trevalo::test {

struct XvfbOptions {
    int width = 640;
    int height = 480;
    int depth = 24;
    bool sharedMemory = true;  // offer the MIT-SHM extension
    bool damage = true;        // offer the Damage extension
};

class XvfbServer {
  public:
    // Starts the server and returns once it accepts connections (or has
    // failed: ok() false, error() tells why). Test thread.
    explicit XvfbServer(XvfbOptions options = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // The display name, e.g. ":57"; empty when the server did not start.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Runs xdotool with `args` on this display, as a user's keys and mouse
    // would act; false, with its output in *output when given, when it
    // failed or took more than 30 s. Test thread.
    bool xdotool(const std::vector<std::string>& args, std::string* output = nullptr) const;

  private:
    void stop();

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace trevalo::test
