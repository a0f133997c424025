// What the application asks of the update check at every activation. The
// default finds no update and logs one line once.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trevalo {

class UpdateCheck {
  public:
    // The announcement of a newer version: its message (none when there is
    // no update), its download address, and whether the update is forced.
    using Completion = std::function<void(std::optional<std::string> message,
                                          std::string downloadUrl, bool forced)>;

    virtual ~UpdateCheck() = default;

    // Starts the check; `completion` runs on the main thread once it is known,
    // or never. Main thread.
    virtual void checkForUpdate(Completion completion);
};

}  // namespace trevalo
