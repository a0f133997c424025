// The defaults of the application's settings bundle: the property list
// "Settings.bundle/Root.plist" built into the program.
#pragma once

#include <QByteArray>
#include <map>
#include <string>

#include "SettingsStore.h"

namespace trevalo {

class SettingsBundle {
  public:
    using Defaults = std::map<std::string, SettingsStore::Value>;

    // The built-in "Root.plist"; empty when the program has no settings
    // bundle. Any thread; the caller owns the copy.
    static QByteArray rootPlist();

    // The "DefaultValue" of every entry under "PreferenceSpecifiers" that has
    // both a "Key" and a "DefaultValue", by key. Entries whose default is not
    // a boolean, integer, real or string are skipped. An unreadable property
    // list gives no defaults. Any thread.
    static Defaults defaultsFromPlist(const QByteArray& plist);
};

}  // namespace trevalo
