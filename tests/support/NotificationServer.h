// A private D-Bus session bus with a test notification service on it
// (trevalo-test-notifyd, built next to the tests), so that freedesktop
// notifications can be sent for real and read back. Every call the service
// gets is recorded before it answers, so a call that returned is already in
// calls().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trevalo::test {

// One call the service got.
struct NotificationCall {
    std::string method;  // "Notify", "CloseNotification", "GetCapabilities", ...
    std::string appName;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    std::string soundName;             // the "sound-name" hint
    uint32_t id = 0;                   // Notify: the id returned; Close: the id asked for
    bool shown = false;                // Close: the id was shown until then
    std::string json;                  // the recorded line, for failure messages
};

class NotificationServer {
  public:
    // Starts dbus-daemon with its own configuration and socket in a private
    // folder, then the service, and returns once the service owns
    // org.freedesktop.Notifications; check ok(). Every process it starts is
    // killed when the starting thread ends, so use it from one thread that
    // outlives it (the test's).
    NotificationServer();
    // Kills and reaps the service and the bus, removes the folder.
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Started, and no call below has failed since.
    bool ok() const { return error_.empty(); }
    // Why starting or the last call failed, with the processes' logs.
    const std::string& error() const { return error_; }
    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // Every call recorded so far, in order (across service restarts).
    std::vector<NotificationCall> calls() const;

    // Ends the service and returns once its name has no owner: a session
    // without a notification service. The bus stays.
    bool stopService();
    // Starts the service again (ids start at 1 again, as with a new
    // service) and returns once it owns its name.
    bool startService();

    // A user's click on the shown notification `id` (its action `key`): the
    // service sends its ActionInvoked signal. Returns once it was sent.
    bool click(uint32_t id, const std::string& key = "default");
    // What the bus and the service wrote to standard output and error.
    std::string log() const;

  private:
    bool fail(const std::string& what);
    bool startBus();
    // Asks the bus whether the name is owned; false also when it cannot ask.
    bool nameHasOwner(bool* owned);
    bool waitForOwner(bool owned);

    std::string dir_;
    std::string address_;
    std::string error_;
    pid_t busPid_ = -1;
    pid_t servicePid_ = -1;
};

}  // namespace trevalo::test
