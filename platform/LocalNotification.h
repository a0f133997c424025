// A desktop notification shown at once: a freedesktop notification over the
// session D-Bus, or one log line when there is no notification service.
#pragma once

#include <string>

namespace trevalo {

class LocalNotification {
  public:
    // Shows `body` with one action labelled `action` and the default message
    // sound. Main thread (or the only thread when there is no application
    // object); blocks until the notification service answers. Without a
    // session bus or a notification service, logs the body once (tag
    // "notify"). Never throws.
    static void present(const std::string& body, const std::string& action);
};

}  // namespace trevalo
