// A private D-Bus session bus for tests: its configuration and socket in a
// folder of the test's, and the helpers the bus-backed test servers share.
#pragma once

#include <sys/types.h>

#include <string>

namespace trevalo::test {

// Starts dbus-daemon listening on `folder`/bus (logging into
// `folder`/bus.log) and waits until it prints its address. The pid, with
// *address set; or -1 with *error telling why. Test thread.
pid_t startSessionBus(const std::string& folder, std::string* address, std::string* error);

// Terminates the child (killed when it lingers) and reaps it; clears `pid`.
void stopChild(pid_t& pid);

// False once the child has ended; it is reaped then and `pid` cleared.
bool childRunning(pid_t& pid);

}  // namespace trevalo::test
