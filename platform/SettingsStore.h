// The persistent key/value store of the application's settings (an INI file
// in the app home). Keys never written read as false, 0 or empty, unless a
// default is registered; registered defaults are not persisted. Safe to use
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace trevalo {

class SettingsStore {
  public:
    using Value = std::variant<bool, int64_t, double, std::string>;
    using Date = std::chrono::system_clock::time_point;

    // The process-wide store in AppFolders::home()/settings.ini.
    static SettingsStore& standard();

    explicit SettingsStore(const std::filesystem::path& file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;

    void setBool(bool value, const std::string& key);
    void setInteger(int64_t value, const std::string& key);
    void setString(const std::string& value, const std::string& key);
    void setDate(Date value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Replaces the registered defaults.
    void registerDefaults(const std::map<std::string, Value>& defaults);
    // Writes pending changes to disk.
    void synchronize();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo
