/*
 * Throttles the platform update check by time. A negative "update_check_interval" is clamped to 0,
 * which checks on every call. An empty message from UpdateUtil is reported as no update.
 */
#include "UpdateCheck.h"

#include "SettingsStore.h"
#include "UpdateUtil.h"

namespace trevalo {

namespace {
constexpr std::chrono::seconds kDefaultInterval{600};
}

void UpdateCheck::checkForUpdate(Completion completion) {
    SettingsStore& settings = settings_ ? *settings_ : SettingsStore::standard();
    std::chrono::seconds interval = kDefaultInterval;
    if (settings.hasKey("update_check_interval")) {
        interval = std::chrono::seconds(
            std::max<int64_t>(0, settings.integerForKey("update_check_interval")));
    }
    const auto now = std::chrono::steady_clock::now();
    if (lastCheck_ && now - *lastCheck_ < interval) return;
    // Recorded before the answer arrives, so a check that never completes still holds back the
    // next one for the interval.
    lastCheck_ = now;
    UpdateUtil::checkForUpdate([completion = std::move(completion)](
                                   const QString& message, const QString& url, bool forced) {
        if (message.isEmpty()) {
            completion(std::nullopt, {}, false);
        } else {
            completion(message.toStdString(), url.toStdString(), forced);
        }
    });
}

}  // namespace trevalo
