// The application's activation step restores the accounts through the
// shared account manager: a kept Youku refresh token binds Youku again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "AccountRestore.h"
#include "FakeHttpServer.h"
#include "MyAccountManager.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

TEST(AccountRestore, TheActivationStepRefreshesTheKeptYoukuToken) {
    test::TempDir home;
    // The shared stores live in the app home; no secret service runs.
    setenv("TREVALO_HOME", home.path().c_str(), 1);
    // The bus address names a socket file that is never created, so no session bus can be reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    std::ofstream(home / "secrets.json") << R"({"refresh_token": "RT1"})";
    // The kept token file holds RT1 and is limited to owner read and write before anything reads
    // it.
    fs::permissions(home / "secrets.json", fs::perms::owner_read | fs::perms::owner_write);
    int argc = 1;
    char name[] = "account_restore_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::FakeHttpServer server;
    ASSERT_TRUE(server.ok());
    setenv("TREVALO_YOUKU_API", server.base().c_str(), 1);
    server.answer("/v2/oauth2/token",
                  test::FakeAnswer::json(R"({"access_token":"AT2","refresh_token":"RT2"})"));

    MyAccountManager& manager = MyAccountManager::shareInstance();
    // The manager must start unbound; otherwise the wait below would prove nothing.
    ASSERT_FALSE(manager.hasLoginedByPlatform(MyAccountManager::kYouku));
    AccountRestore().initialPlatforms();
    ASSERT_TRUE(
        test::spinUntil([&] { return manager.hasLoginedByPlatform(MyAccountManager::kYouku); }));
    const auto requests = server.requests();
    // Exactly one token request must be sent: a refresh grant carrying the kept RT1.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].field("grant_type"), "refresh_token");
    EXPECT_EQ(requests[0].field("refresh_token"), "RT1");
    // RT2 is written back later, so the test waits for it without asserting, and the EXPECT below
    // reports a timeout.
    test::spinUntil(
        [&] { return test::readText(home / "secrets.json").find("RT2") != std::string::npos; });
    EXPECT_NE(test::readText(home / "secrets.json").find("RT2"), std::string::npos);
}

}  // namespace
}  // namespace trevalo
