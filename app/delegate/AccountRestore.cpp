#include "AccountRestore.h"

#include <atomic>

#include "Log.h"

namespace trevalo {

void AccountRestore::initialPlatforms() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) logLine("account", "accounts are not restored yet");
}

}  // namespace trevalo
