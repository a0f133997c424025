// A private D-Bus session bus with a secret service on it
// (gnome-keyring-daemon, its keyring unlocked, in a private folder), so that
// secrets can be kept in a real secret service and read back.
#pragma once

#include <sys/types.h>

#include <string>

namespace trevalo::test {

class SecretServer {
  public:
    // Starts dbus-daemon, then gnome-keyring-daemon, and returns once the
    // bus has org.freedesktop.secrets; check ok(). Every process it starts
    // is killed when the starting thread ends.
    SecretServer();
    // Kills and reaps both, removes the folder.
    ~SecretServer();
    SecretServer(const SecretServer&) = delete;
    SecretServer& operator=(const SecretServer&) = delete;

    bool ok() const { return error_.empty(); }
    // Why starting failed, with the processes' logs.
    const std::string& error() const { return error_; }
    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    bool fail(const std::string& what);
    bool startBus();
    bool startKeyring();

    std::string dir_;
    std::string address_;
    std::string error_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

}  // namespace trevalo::test
