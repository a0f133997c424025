/*
 * Builds the device description sent with usage events. The id is read from the settings or, on
 * first use, made as an upper-case UUID without braces and written through at once, so later
 * launches reuse it. The system comes from uname, with "Linux" when uname fails. The model is the
 * trimmed first line of product_name in the DMI folder. The version is the build number.
 */
#include "DeviceBean.h"

#include <sys/utsname.h>

#include <QFile>
#include <QUuid>

#include "ServiceConfig.h"
#include "SettingsStore.h"

namespace trevalo {

DeviceBean DeviceBean::current(SettingsStore& settings, const std::filesystem::path& dmiFolder) {
    DeviceBean device;
    std::string id = settings.stringForKey("DeviceUUID");
    if (id.empty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        settings.setString(id, "DeviceUUID");
        settings.synchronize();
    }
    device.deviceID = QString::fromStdString(id);

    utsname names{};
    if (uname(&names) == 0) {
        device.OSVersion = QString::fromUtf8(names.sysname) + QString::fromUtf8(names.release);
    } else {
        device.OSVersion = QStringLiteral("Linux");
    }

    QFile product(QString::fromStdString((dmiFolder / "product_name").string()));
    if (product.open(QIODevice::ReadOnly)) {
        device.vendor = QString::fromUtf8(product.readLine(256)).trimmed();
    }
    if (device.vendor.isEmpty()) device.vendor = QStringLiteral("unknown");

    device.appVersion = QString::number(ServiceConfig::buildNumber());
    return device;
}

}  // namespace trevalo
