/*
 * Keeps settings in an INI file through QSettings, with a map of registered defaults consulted
 * only when a key has no stored value. Each public method takes the Impl mutex first, so calls
 * from several threads run one after another. Readers fetch a QVariant through Impl::value and
 * then convert it; values read back from the file arrive as strings, which is why the bool and
 * integer readers look at text.
 */
#include "SettingsStore.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

#include "AppFolders.h"

namespace trevalo {

struct SettingsStore::Impl {
    explicit Impl(const std::filesystem::path& file)
        : settings(QString::fromStdString(file.string()), QSettings::IniFormat) {}

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const std::string& key) const {
        const QString k = QString::fromStdString(key);
        // A stored value wins over a registered default; defaults are converted only for the read
        // and are never written to the file.
        if (settings.contains(k)) return settings.value(k);
        const auto it = defaults.find(key);
        if (it == defaults.end()) return {};
        // int64_t goes in as qlonglong so toLongLong gives it back exactly; bool and double go in
        // as themselves.
        return std::visit(
            [](const auto& v) -> QVariant {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    return QString::fromStdString(v);
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    return QVariant::fromValue<qlonglong>(v);
                } else {
                    return QVariant::fromValue(v);
                }
            },
            it->second);
    }

    mutable std::mutex mutex;
    QSettings settings;
    std::map<std::string, Value> defaults;
};

SettingsStore& SettingsStore::standard() {
    static SettingsStore store(AppFolders::home() / "settings.ini");
    return store;
}

SettingsStore::SettingsStore(const std::filesystem::path& file)
    : impl_(std::make_unique<Impl>(file)) {}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::boolForKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const QVariant v = impl_->value(key);
    // INI files keep booleans as "true"/"false"; numbers count when non-zero.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true")) return true;
        if (s == QLatin1String("false")) return false;
        // Other text counts as true only when it parses as a non-zero integer: "2" reads true,
        // while "yes" parses to 0 and reads false.
        return s.toLongLong() != 0;
    }
    return v.toBool();
}

int64_t SettingsStore::integerForKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const QVariant v = impl_->value(key);
    // A true written to the file comes back as the text "true", which toLongLong would turn into
    // 0; here it reads as 1, and "false" already gives 0.
    if (v.typeId() == QMetaType::QString && v.toString() == QLatin1String("true")) return 1;
    return v.toLongLong();
}

std::string SettingsStore::stringForKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->value(key).toString().toStdString();
}

std::optional<SettingsStore::Date> SettingsStore::dateForKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const QDateTime dt = impl_->value(key).toDateTime();
    // A missing key, or a value that is not a date, gives an invalid QDateTime and so nullopt.
    if (!dt.isValid()) return std::nullopt;
    return Date(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

bool SettingsStore::hasKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    // A registered default counts, so a key never written can still be present.
    return impl_->value(key).isValid();
}

void SettingsStore::setBool(bool value, const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.setValue(QString::fromStdString(key), value);
}

void SettingsStore::setInteger(int64_t value, const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.setValue(QString::fromStdString(key), QVariant::fromValue<qlonglong>(value));
}

void SettingsStore::setString(const std::string& value, const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

void SettingsStore::setDate(Date value, const std::string& key) {
    // Precision below a millisecond is dropped, matching the millisecond value dateForKey returns.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(value.time_since_epoch()).count();
    std::lock_guard lock(impl_->mutex);
    impl_->settings.setValue(QString::fromStdString(key), QDateTime::fromMSecsSinceEpoch(ms));
}

void SettingsStore::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.remove(QString::fromStdString(key));
}

void SettingsStore::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(impl_->mutex);
    // Keys left out of `defaults` lose their default.
    impl_->defaults = defaults;
}

void SettingsStore::synchronize() {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.sync();
}

}  // namespace trevalo
