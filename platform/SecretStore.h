// Passwords and tokens, kept in the desktop's secret service (QtKeychain:
// the freedesktop Secret Service or KWallet). Where no secret service can
// keep them (no session bus, no service on it, or one that cannot store),
// they go to a file in the app home that only the user may read (mode
// 0600), and one warning line says so. Never in the settings file.
//
// Main thread only: every call, and every completion, runs there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trevalo {

class SecretStore {
  public:
    struct Result {
        bool ok = false;
        std::string value;  // read: the secret, empty when none is kept
        std::string error;  // when !ok: why
    };
    // Runs once, on the main thread, after the call returned.
    using Completion = std::function<void(const Result&)>;

    enum class Backend { Undecided, SecretService, File };

    // The application's store: its entries are named after the app home,
    // its file is AppFolders::home()/"secrets.json". Main thread.
    static SecretStore& standard();

    // `file` is the fallback file; `service` names the entries in the
    // secret service. Main thread, with a QCoreApplication.
    SecretStore(std::filesystem::path file, std::string service);
    // Completions not yet run are dropped.
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // Main thread. Reads the secret under `key`; none kept reads as empty.
    void read(const std::string& key, Completion completion);
    // Main thread. Keeps `value` under `key`; an empty value removes it.
    void write(const std::string& key, const std::string& value, Completion completion);
    // Main thread. Writes the pairs one after another; stops at the first
    // failure and reports it.
    void write(std::vector<std::pair<std::string, std::string>> values, Completion completion);

    // Main thread. Where the secrets go; Undecided before the first call.
    Backend backend() const;
    const std::filesystem::path& file() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo
