// What every usage event says about the machine: a device id made once and
// kept, the system, the machine's model and the build.
#pragma once

#include <QString>
#include <filesystem>

namespace trevalo {

class SettingsStore;

class DeviceBean {
  public:
    // Reads "DeviceUUID" from `settings`, or makes a new upper-case UUID and
    // stores it at once. `dmiFolder` holds the machine's "product_name".
    // Any thread.
    static DeviceBean current(SettingsStore& settings,
                              const std::filesystem::path& dmiFolder = "/sys/class/dmi/id");

    QString deviceID;
    QString osType = QStringLiteral("1");
    // The kernel's name followed by its release, e.g. "Linux6.1.0-18-amd64".
    QString OSVersion;
    // The DMI product name; "unknown" where it cannot be read.
    QString vendor;
    // The build number.
    QString appVersion;
};

}  // namespace trevalo
