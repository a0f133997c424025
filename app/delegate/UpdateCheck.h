// What the application asks of the update check at every activation. The
// default asks the platform (UpdateUtil), at most once per
// "update_check_interval" seconds (600 when unset): a desktop window becomes
// active at every focus change.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace trevalo {

class SettingsStore;

class UpdateCheck {
  public:
    // The announcement of a newer version: its message (none when there is
    // no update), its download address, and whether the update is forced.
    using Completion = std::function<void(std::optional<std::string> message,
                                          std::string downloadUrl, bool forced)>;

    // `settings` (not owned; null: SettingsStore::standard()) holds the
    // interval. Main thread.
    explicit UpdateCheck(SettingsStore* settings = nullptr) : settings_(settings) {}
    virtual ~UpdateCheck() = default;

    // Starts the check; `completion` runs on the main thread once it is known,
    // or never. Main thread.
    virtual void checkForUpdate(Completion completion);

  private:
    SettingsStore* settings_;
    std::optional<std::chrono::steady_clock::time_point> lastCheck_;  // main thread only
};

}  // namespace trevalo
