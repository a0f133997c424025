// A desktop portal's screen cast for tests (the program trevalo-test-portal)
// on a private session bus of its own, handing out a PipeWire node of the
// test's; it writes each call it answers into a log the test reads. Both
// processes are stopped with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trevalo::test {

class TempDir;

struct TestPortalOptions {
    uint32_t node = 0;           // the stream's PipeWire node
    std::string pipeWireSocket;  // what OpenPipeWireRemote connects to
    int width = 0;               // the size Start tells; 0: none
    int height = 0;
    bool cancel = false;       // the user cancels the dialog
    std::string restoreToken;  // given by Start for the next session
    // Start fails unless SelectSources brings this token.
    std::optional<std::string> expectToken;
    uint32_t interfaceVersion = 5;  // of org.freedesktop.portal.ScreenCast
};

class TestPortal {
  public:
    // Starts the bus and the portal and returns once the portal owns its
    // name (or failed: ok() false, error() tells why). Use it from one
    // thread that outlives it.
    explicit TestPortal(const TestPortalOptions& options);
    ~TestPortal();
    TestPortal(const TestPortal&) = delete;
    TestPortal& operator=(const TestPortal&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& busAddress() const { return address_; }
    // The calls answered so far, one line each ("SelectSources types=1 ...").
    std::vector<std::string> calls() const;
    // The lines of calls() that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const;
    // The desktop's "stop sharing": the portal closes every session and
    // tells its owner. Test thread.
    void stopSharing();

  private:
    std::unique_ptr<TempDir> dir_;
    pid_t bus_ = -1;
    pid_t portal_ = -1;
    std::string address_;
    std::string error_;
};

}  // namespace trevalo::test
