// What the account screens work with. Null or empty parts are the
// application's own; tests give fakes on loopback and their own stores.
#pragma once

#include <functional>

#include "UrlOpener.h"

namespace trevalo {

class MyAccountManager;
class SettingsStore;

struct AccountScreenServices {
    MyAccountManager* manager = nullptr;  // null: MyAccountManager::shareInstance()
    SettingsStore* settings = nullptr;    // null: SettingsStore::standard()
    UrlOpener openUrl;                    // empty: systemUrlOpener()
    std::function<bool()> networkActive;  // empty: Utils::isNetwrokActive

    // These services with every empty part filled in. Main thread; the
    // manager and the store are not owned and outlive the screens.
    AccountScreenServices resolved() const;
};

}  // namespace trevalo
