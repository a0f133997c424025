// A desktop notification shown at once: a freedesktop notification over the
// session D-Bus, or one log line when there is no notification service.
// The ids the service hands out are remembered in the app home (one per
// line in "local-notifications"), so a later run of the program can still
// close what an earlier one showed.
#pragma once

#include <functional>
#include <string>

namespace trevalo {

class LocalNotification {
  public:
    // Shows `body` with one action labelled `action` and the default message
    // sound, and remembers its id. Main thread (or the only thread when there
    // is no application object); blocks until the notification service
    // answers. Without a session bus or a notification service, logs the
    // body once (tag "notify"). Never throws.
    static void present(const std::string& body, const std::string& action);

    // Closes every notification presented by this program that may still be
    // shown, those of earlier runs included, and forgets their ids. Without
    // a session bus or a running notification service nothing can be shown:
    // the ids are forgotten, nothing is logged. Main thread (the application
    // delegate); blocks until the service has answered. Never throws.
    static void cancelAll();
    // Runs `handler` on the main thread when the user clicks a notification
    // this program presented (in this run or an earlier one, until
    // cancelAll) or its action. Only the notification service's own signals
    // count. Replaces an earlier handler; an empty one stops listening.
    // Main thread, with an application object. Never throws.
    static void setActionHandler(std::function<void()> handler);
};

}  // namespace trevalo
