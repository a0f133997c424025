#include "UpdateCheck.h"

#include <atomic>

#include "Log.h"

namespace trevalo {

void UpdateCheck::checkForUpdate(Completion) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) logLine("update", "updates are not checked yet");
}

}  // namespace trevalo
