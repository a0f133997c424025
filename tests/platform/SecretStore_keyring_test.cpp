// Secrets in a real secret service: gnome-keyring-daemon on a private
// session bus. Nothing goes to the fallback file, and a value kept there
// while no service ran is still found, then moved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "Log.h"
#include "SecretServer.h"
#include "SecretStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

// Starts an asynchronous call and spins the event loop until its completion stores a result. If
// the result never comes, spinUntil's check fails and an empty Result is returned.
SecretStore::Result wait(const std::function<void(SecretStore::Completion)>& call) {
    std::optional<SecretStore::Result> result;
    call([&](const SecretStore::Result& r) { result = r; });
    EXPECT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    return result.value_or(SecretStore::Result{});
}

SecretStore::Result read(SecretStore& store, const std::string& key) {
    return wait([&](SecretStore::Completion done) { store.read(key, std::move(done)); });
}

SecretStore::Result write(SecretStore& store, const std::string& key, const std::string& value) {
    return wait([&](SecretStore::Completion done) { store.write(key, value, std::move(done)); });
}

TEST(SecretStoreKeyring, KeepsSecretsInTheSecretServiceNotInTheFile) {
    test::SecretServer keyring;
    ASSERT_TRUE(keyring.ok()) << keyring.error();
    // Set before the QCoreApplication and the stores exist, so they reach the test keyring's bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
    int argc = 1;
    char name[] = "secret_store_keyring_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<std::string> lines;
    // Collects every log line as "tag|line", so the end of the test can check that nothing was
    // logged under the secrets tag.
    const LogSink previous = setLogSink([&](std::string_view tag, std::string_view line) {
        lines.push_back(std::string(tag) + "|" + std::string(line));
    });

    test::TempDir dir;
    const fs::path file = dir / "secrets.json";
    const std::string service = "trevalo-test:" + dir.path().string();
    // Left from a time without a secret service.
    std::ofstream(file) << R"({"refresh_token": "old"})";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    SecretStore store(file, service);
    // The value is found in the leftover file even though the store's backend is the secret
    // service.
    SecretStore::Result r = read(store, "refresh_token");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "old");
    EXPECT_EQ(store.backend(), SecretStore::Backend::SecretService);

    // The non-ASCII character checks that the value comes back from the keyring unchanged.
    r = write(store, "1_password", "pw 密");
    ASSERT_TRUE(r.ok) << r.error;
    // New secrets go to the keyring, never to the file.
    EXPECT_EQ(test::readText(file).find("pw"), std::string::npos);
    ASSERT_TRUE(write(store, "refresh_token", "new").ok);
    // Writing the file's last key into the keyring deletes the file.
    EXPECT_FALSE(fs::exists(file)) << "the old copy went with the move";

    SecretStore again(file, service);
    EXPECT_EQ(read(again, "1_password").value, "pw 密");
    EXPECT_EQ(read(again, "refresh_token").value, "new");
    SecretStore elsewhere(file, service + "-other");
    // The service string scopes the entries, so a store with a different one sees nothing under
    // the same key.
    EXPECT_EQ(read(elsewhere, "1_password").value, "") << "entries are per app home";

    // Writing an empty value erases the entry, and no file comes back.
    ASSERT_TRUE(write(store, "1_password", "").ok);
    EXPECT_EQ(read(again, "1_password").value, "");
    EXPECT_FALSE(fs::exists(file));
    setLogSink(previous);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("secrets|"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace trevalo
