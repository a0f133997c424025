// Local notifications against a real notification service on a private
// session bus. One bus serves the whole program: a process connects to its
// session bus once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LocalNotification.h"
#include "Log.h"
#include "NotificationServer.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

using test::NotificationCall;
using test::NotificationServer;

// Run as `LocalNotification_test --present <body>`: an earlier run of the
// program that shows one notification and ends.
constexpr const char* kPresentArg = "--present";

// The bus and service of the whole program, made in main.
NotificationServer* gServer = nullptr;

class LocalNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        setenv("TREVALO_HOME", home_.path().c_str(), 1);
        first_ = server_->calls().size();
        previousSink_ = setLogSink([this](std::string_view tag, std::string_view line) {
            logged_.emplace_back(std::string(tag), std::string(line));
        });
    }
    void TearDown() override {
        setLogSink(previousSink_);
        unsetenv("TREVALO_HOME");
    }

    // The calls made during this test, optionally of one method only.
    std::vector<NotificationCall> calls(const std::string& method = {}) const {
        std::vector<NotificationCall> out;
        const auto all = server_->calls();
        for (size_t i = first_; i < all.size(); ++i) {
            if (method.empty() || all[i].method == method) out.push_back(all[i]);
        }
        return out;
    }

    static std::set<uint32_t> ids(const std::vector<NotificationCall>& calls) {
        std::set<uint32_t> out;
        for (const NotificationCall& call : calls) out.insert(call.id);
        return out;
    }

    // Runs this program as an earlier run of the application, with the same
    // home and bus, presenting `body`.
    void presentInEarlierRun(const std::string& body) {
        const std::string program = (test::programFolder() / "LocalNotification_test").string();
        const std::string log = (home_ / "earlier-run.log").string();
        const pid_t pid =
            test::spawnLogged({program, kPresentArg, body},
                              {"DBUS_SESSION_BUS_ADDRESS=" + server_->address(),
                               "TREVALO_HOME=" + home_.path().string(), "LANG=C.UTF-8"},
                              log);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    NotificationServer* const server_ = gServer;
    test::TempDir home_{"trevalo-notify-home"};
    size_t first_ = 0;
    LogSink previousSink_;
    std::vector<std::pair<std::string, std::string>> logged_;
};

TEST_F(LocalNotificationTest, PresentReachesTheServiceWithBodyActionAndSound) {
    LocalNotification::present("Trevalo异常终止了\nsecond line", "重新开启");

    const auto notified = calls("Notify");
    ASSERT_EQ(notified.size(), 1u) << server_->log();
    EXPECT_EQ(notified[0].appName, "Trevalo");
    EXPECT_EQ(notified[0].body, "Trevalo异常终止了\nsecond line");
    EXPECT_EQ(notified[0].actions, (std::vector<std::string>{"default", "重新开启"}));
    EXPECT_FALSE(notified[0].soundName.empty());
    EXPECT_TRUE(logged_.empty()) << logged_[0].second;
}

TEST_F(LocalNotificationTest, AClickOnOurNotificationReachesTheHandler) {
    int clicks = 0;
    LocalNotification::setActionHandler([&] { ++clicks; });
    presentInEarlierRun("from an earlier run");
    LocalNotification::present("ours", "重新开启");
    const auto notified = calls("Notify");
    ASSERT_EQ(notified.size(), 2u) << server_->log();

    const auto clickAndWait = [&](uint32_t id) {
        ASSERT_TRUE(server_->click(id)) << server_->error();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
    };
    clickAndWait(notified[1].id);
    EXPECT_EQ(clicks, 1);
    clickAndWait(notified[0].id);  // an earlier run's notification: ours too
    EXPECT_EQ(clicks, 2);
    clickAndWait(notified[1].id + 100);  // another program's notification
    EXPECT_EQ(clicks, 2);

    // After cancelAll the ids are forgotten, and an empty handler stops it.
    LocalNotification::cancelAll();
    clickAndWait(notified[1].id);
    EXPECT_EQ(clicks, 2);
    LocalNotification::setActionHandler({});
    LocalNotification::present("again", "重新开启");
    clickAndWait(calls("Notify").back().id);
    EXPECT_EQ(clicks, 2);
}

TEST_F(LocalNotificationTest, CancelAllClosesWhatThisAndEarlierRunsPresented) {
    presentInEarlierRun("from an earlier run");
    LocalNotification::present("first", "重新开启");
    LocalNotification::present("second", "重新开启");
    const auto notified = calls("Notify");
    ASSERT_EQ(notified.size(), 3u) << server_->log();
    EXPECT_EQ(notified[0].body, "from an earlier run");

    LocalNotification::cancelAll();
    const auto closed = calls("CloseNotification");
    EXPECT_EQ(closed.size(), 3u);
    EXPECT_EQ(ids(closed), ids(notified));
    for (const NotificationCall& call : closed) EXPECT_TRUE(call.shown) << call.json;

    // The ids are forgotten: a second cancel has nothing to close.
    LocalNotification::cancelAll();
    EXPECT_EQ(calls("CloseNotification").size(), 3u);
    EXPECT_TRUE(logged_.empty()) << logged_[0].second;
}

TEST_F(LocalNotificationTest, CancelAllGoesOnPastNotificationsAlreadyClosed) {
    LocalNotification::present("closed by the user", "重新开启");
    LocalNotification::present("still shown", "重新开启");
    const auto notified = calls("Notify");
    ASSERT_EQ(notified.size(), 2u) << server_->log();
    // The user closes the first one: the service answers a later close of it
    // with an error.
    QDBusMessage close = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "CloseNotification");
    close << static_cast<uint>(notified[0].id);
    ASSERT_EQ(QDBusConnection::sessionBus().call(close).type(), QDBusMessage::ReplyMessage);

    LocalNotification::cancelAll();
    const auto closed = calls("CloseNotification");
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(ids({closed[1], closed[2]}), ids(notified));
    const NotificationCall& again = closed[1].id == notified[0].id ? closed[1] : closed[2];
    const NotificationCall& shown = closed[1].id == notified[0].id ? closed[2] : closed[1];
    EXPECT_FALSE(again.shown) << again.json;
    EXPECT_TRUE(shown.shown) << shown.json;
    LocalNotification::cancelAll();
    EXPECT_EQ(calls("CloseNotification").size(), 3u);
    EXPECT_TRUE(logged_.empty()) << logged_[0].second;
}

TEST_F(LocalNotificationTest, CancelAllWithNothingPresentedCallsNothing) {
    LocalNotification::cancelAll();
    EXPECT_TRUE(calls().empty()) << calls()[0].json;
    EXPECT_TRUE(logged_.empty()) << logged_[0].second;
}

// Without a notification service on the bus: present logs the body once,
// cancelAll is silent and forgets the ids, which a new service would not
// know (it hands out the same numbers again).
TEST_F(LocalNotificationTest, WithoutServiceOnTheBus) {
    LocalNotification::present("shown before the service went", "重新开启");
    ASSERT_EQ(calls("Notify").size(), 1u) << server_->log();
    ASSERT_TRUE(server_->stopService()) << server_->error();

    LocalNotification::present("line one\nline two", "重新开启");
    LocalNotification::cancelAll();
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].first, "notify");
    EXPECT_EQ(logged_[0].second, "line one line two");

    ASSERT_TRUE(server_->startService()) << server_->error();
    LocalNotification::cancelAll();
    EXPECT_TRUE(calls("CloseNotification").empty()) << calls("CloseNotification")[0].json;
    EXPECT_EQ(logged_.size(), 1u);
}

}  // namespace
}  // namespace trevalo

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], trevalo::kPresentArg) == 0) {
        QCoreApplication app(argc, argv);
        trevalo::LocalNotification::present(argv[2], "重新开启");
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    trevalo::test::NotificationServer server;
    trevalo::gServer = &server;
    setenv("DBUS_SESSION_BUS_ADDRESS", server.address().c_str(), 1);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
