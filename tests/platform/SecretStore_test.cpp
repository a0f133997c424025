// Secrets where no secret service runs (the session bus address leads
// nowhere, as on a machine without a desktop): a file in the app home that
// only the user may read, with one warning line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "Log.h"
#include "SecretStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

// Creates one QCoreApplication for the whole test binary and reuses it on later calls. Every call
// points DBUS_SESSION_BUS_ADDRESS at a socket that does not exist, so each store falls back to the
// file.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "secret_store_test";
    static char* argv[] = {name, nullptr};
    // Before anything asks for the session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/trevalo-no-bus", 1);
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Runs one call and returns its result once its completion ran.
SecretStore::Result wait(const std::function<void(SecretStore::Completion)>& call) {
    std::optional<SecretStore::Result> result;
    call([&](const SecretStore::Result& r) { result = r; });
    // Completions must be deferred, so a result already set here means the store called back
    // inside read or write.
    EXPECT_FALSE(result) << "completions run after the call returned";
    EXPECT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    return result.value_or(SecretStore::Result{});
}

SecretStore::Result read(SecretStore& store, const std::string& key) {
    return wait([&](SecretStore::Completion done) { store.read(key, std::move(done)); });
}

SecretStore::Result write(SecretStore& store, const std::string& key, const std::string& value) {
    return wait([&](SecretStore::Completion done) { store.write(key, value, std::move(done)); });
}

fs::perms mode(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::mask;
}

class SecretStoreFile : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        previous_ = setLogSink([this](std::string_view tag, std::string_view line) {
            // Only lines tagged secrets are kept, and warnings() counts those that say where
            // secrets are kept.
            if (tag == "secrets") lines_.emplace_back(line);
        });
    }
    void TearDown() override { setLogSink(previous_); }

    size_t warnings() const {
        size_t n = 0;
        for (const std::string& line : lines_) {
            if (line.find("are kept in") != std::string::npos) ++n;
        }
        return n;
    }

    test::TempDir dir_;
    // The home directory is not created, so the first write has to create it.
    fs::path file_ = dir_ / "home" / "secrets.json";
    std::vector<std::string> lines_;
    LogSink previous_;
};

TEST_F(SecretStoreFile, KeepsReadsAndErasesInAFileOnlyTheUserMayRead) {
    SecretStore store(file_, "trevalo-test");
    SecretStore::Result r = read(store, "1_password");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "");
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    // Reading a key that is not there creates no file and logs no warning.
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(warnings(), 0u) << "nothing kept, nothing to warn about";

    r = wait([&](SecretStore::Completion done) {
        // One write stores two keys at once.
        store.write({{"1_password", "pw 1 密"}, {"access_token", "tok"}}, std::move(done));
    });
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(fs::exists(file_));
    // Only the owner may read or write the file, which is mode 0600.
    EXPECT_EQ(mode(file_), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(warnings(), 1u);
    EXPECT_NE(lines_[0].find(file_.string()), std::string::npos) << lines_[0];
    // The single warning names both the file and the reason, that there is no session bus.
    EXPECT_NE(lines_[0].find("no session bus"), std::string::npos) << lines_[0];

    SecretStore again(file_, "trevalo-test");
    EXPECT_EQ(read(again, "1_password").value, "pw 1 密");
    EXPECT_EQ(read(again, "access_token").value, "tok");

    EXPECT_TRUE(write(store, "1_password", "").ok);
    EXPECT_EQ(read(store, "1_password").value, "");
    EXPECT_EQ(read(store, "access_token").value, "tok");
    // The erased value is gone from the file's text itself.
    EXPECT_EQ(test::readText(file_).find("pw 1"), std::string::npos);

    // Widened by someone else: narrowed again at the next read.
    fs::permissions(file_, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(read(store, "access_token").value, "tok");
    EXPECT_EQ(mode(file_), fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_TRUE(write(store, "access_token", "").ok);
    // Erasing the last key deletes the file.
    EXPECT_FALSE(fs::exists(file_)) << "no secrets, no file";
    // The warning from the first write is not repeated by later writes.
    EXPECT_EQ(warnings(), 1u) << "one warning line per process";
    // Any entry left in the home directory fails the test, so no temporary file may remain.
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(SecretStoreFile, AnUnreadableFileIsAFailureThatSaysWhy) {
    fs::create_directories(file_.parent_path());
    // Unlike the other test, the directory is created here with content that is not JSON, so only
    // the content can make the write fail.
    std::ofstream(file_) << "not json";
    SecretStore store(file_, "trevalo-test");
    // A write reads the existing file first, so the bad content fails the write with a reason.
    const SecretStore::Result r = write(store, "1_password", "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a JSON object"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace trevalo
