/*
 * Fills in the application's own manager, settings store, URL opener and network check wherever a
 * copy of the services leaves them null or empty, keeping every part given.
 */
#include "AccountScreenServices.h"

#include "MyAccountManager.h"
#include "SettingsStore.h"
#include "Utils.h"

namespace trevalo {

AccountScreenServices AccountScreenServices::resolved() const {
    AccountScreenServices full = *this;
    if (full.manager == nullptr) full.manager = &MyAccountManager::shareInstance();
    if (full.settings == nullptr) full.settings = &SettingsStore::standard();
    if (!full.openUrl) full.openUrl = systemUrlOpener();
    if (!full.networkActive) full.networkActive = &Utils::isNetwrokActive;
    return full;
}

}  // namespace trevalo
