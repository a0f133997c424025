/*
 * Forwards the platform restore to the shared account manager singleton.
 */
#include "AccountRestore.h"

#include "MyAccountManager.h"

namespace trevalo {

void AccountRestore::initialPlatforms() {
    MyAccountManager::shareInstance().initialPlatforms();
}

}  // namespace trevalo
