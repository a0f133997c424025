// Whether the system reports a network: the check before a request the user
// waits for, and before usage events are sent.
#pragma once

namespace trevalo {

// True unless the system reports that no network is reachable (an unknown
// state counts as reachable). Main thread, with an application object.
bool networkReachable();

}  // namespace trevalo
