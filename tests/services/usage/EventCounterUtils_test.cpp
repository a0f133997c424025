// The usage reporter against a platform API on loopback that records every
// request: the fields of each event in order, acceptance and refusal, no
// network, no second send while the first is on its way, and the events
// kept in the settings file from the moment they are added.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DeviceBean.h"
#include "EventCounterUtils.h"
#include "FakeHttpServer.h"
#include "Log.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using Event = EventCounterUtils::Event;

// The path every usage event is posted to.
const std::string kEvents = "/index.php/Data/eventRecord";

QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "usage_update_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

class UsageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        settings_->setString(server_.hostPort(), "platform_host");
        server_.answer(kEvents, FakeAnswer::json(R"({"status":1,"info":""})"));
    }

    // networkActive reads network_ at each call, so a test can switch it off; now returns clock_
    // and then adds one, so the i-th time read is the start value plus i.
    std::unique_ptr<EventCounterUtils> reporter() {
        EventCounterUtils::Services services;
        services.settings = settings_.get();
        services.networkActive = [this] { return network_; };
        services.now = [this] { return clock_++; };
        return std::make_unique<EventCounterUtils>(services);
    }

    // The events the settings file holds, read back from disk.
    std::vector<std::pair<std::string, int>> stored() {
        // A fresh store on the same file reads what is on disk, not what the fixture's store holds
        // in memory; a missing or unparsable value gives an empty array and so an empty result.
        SettingsStore fresh(dir_ / "settings.ini");
        const QJsonArray saved =
            QJsonDocument::fromJson(QByteArray::fromStdString(fresh.stringForKey("saved_events")))
                .array();
        std::vector<std::pair<std::string, int>> events;
        for (const QJsonValue& v : saved)
            events.emplace_back(v["event_id"].toString().toStdString(), v["action_type"].toInt());
        return events;
    }

    // Sends what the reporter holds and waits for the answers.
    void sendAll(EventCounterUtils& events) {
        // autoSend only starts the requests; the 50 ms spin lets them begin, so the poll below
        // does not stop at a zero read taken before the first request counts.
        events.autoSend();
        test::spinFor(50ms);
        ASSERT_TRUE(test::spinUntil([&] { return events.requestsInFlight() == 0; }));
    }

    QCoreApplication* app_ = app();
    test::FakeHttpServer server_;
    test::TempDir dir_;
    // A pointer so a test can swap in a new store on the same file, as a later launch would.
    std::unique_ptr<SettingsStore> settings_ =
        std::make_unique<SettingsStore>(dir_ / "settings.ini");
    bool network_ = true;
    // Start value of the fake clock; the first event's time is this number, the second's this plus
    // one.
    qint64 clock_ = 1765620000000;
};

// Two events with the same id differ only in action_type and time; user_id 000000 and event_type 2
// are sent with every event here.
TEST_F(UsageTest, EachEventGoesOutWithItsFieldsInOrderAndLeavesOnceAccepted) {
    auto events = reporter();
    events->addEvent("E1", 0);
    events->addEvent("E1", 1);
    sendAll(*events);

    const auto requests = server_.requestsTo(kEvents);
    ASSERT_EQ(requests.size(), 2u);
    const DeviceBean& device = events->currentDevice();
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"message_id", "E1"},
            {"device_id", device.deviceID.toStdString()},
            {"os_type", "1"},
            {"os_version", device.OSVersion.toStdString()},
            {"vendor", device.vendor.toStdString()},
            {"app_version", device.appVersion.toStdString()},
            {"user_id", "000000"},
            {"event_type", "2"},
            {"action_type", std::to_string(i)},
            {"time", std::to_string(1765620000000 + i)}};
        EXPECT_EQ(requests[i].form, fields);
    }
    // An accepted event leaves both the in-memory list and the settings file.
    EXPECT_TRUE(events->eventArray().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(UsageTest, TheDeviceIsMadeOnceAndDescribesThisMachine) {
    // Uppercase hex in 8-4-4-4-12 groups; a reporter over a new store on the same file must read
    // back the same id, so it is made once and stored.
    const std::string first = reporter()->currentDevice().deviceID.toStdString();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}")))
        << first;
    settings_ = std::make_unique<SettingsStore>(dir_ / "settings.ini");  // a later launch
    EXPECT_EQ(reporter()->currentDevice().deviceID.toStdString(), first);

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    fs::create_directories(dir_ / "dmi");
    std::ofstream(dir_ / "dmi" / "product_name") << "ThinkPad X1 Carbon Gen 9\n";
    // current reads product_name from the directory given; the vendor is its line without the
    // newline, and unknown when the file is absent.
    const DeviceBean device = DeviceBean::current(*settings_, dir_ / "dmi");
    // sysname and release are joined with nothing between them.
    EXPECT_EQ(device.OSVersion.toStdString(), std::string(names.sysname) + names.release);
    EXPECT_EQ(device.vendor, "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(device.osType, "1");
    EXPECT_EQ(DeviceBean::current(*settings_, dir_ / "no-dmi").vendor, "unknown");
}

TEST_F(UsageTest, UnsentEventsAreStoredAsTheyComeAndReturnAtTheNextLaunch) {
    network_ = false;
    {
        auto events = reporter();
        events->addEvent("A", 0);
        // On disk before anything else happens: a kill here loses nothing.
        EXPECT_EQ(stored(), (std::vector<std::pair<std::string, int>>{{"A", 0}}));
        events->addEvent("A", 1);
        events->autoSend();
        test::spinFor(100ms);
        EXPECT_TRUE(server_.requests().empty()) << "no network, nothing sent";
        // The in-memory list is emptied; the events live on only in the settings file, for the
        // next reporter.
        events->saveFailedEvents();
        EXPECT_TRUE(events->eventArray().empty());
    }
    network_ = true;
    auto events = reporter();
    // Loads the two stored events, which go out ahead of the two new ones, in order.
    events->initialEvents();
    ASSERT_EQ(events->eventArray().size(), 2u);
    events->addEvent("B", 0);
    events->addEvent("B", 1);
    sendAll(*events);
    std::vector<std::string> sent;
    for (const auto& r : server_.requestsTo(kEvents))
        sent.push_back(r.field("message_id") + r.field("action_type"));
    EXPECT_EQ(sent, (std::vector<std::string>{"A0", "A1", "B0", "B1"}));
    EXPECT_TRUE(stored().empty());
}

TEST_F(UsageTest, ARefusalIsLoggedAndKeepsTheEventOtherFailuresSilently) {
    std::vector<std::string> lines;
    // Only usage lines are collected; the previous sink is put back at the end.
    const LogSink previous = setLogSink([&](std::string_view tag, std::string_view line) {
        if (tag == "usage") lines.emplace_back(line);
    });
    auto events = reporter();
    events->addEvent("R", 0);
    // Status 0 is a refusal: logged with its info text, and the event is kept.
    server_.answerOnce(kEvents, FakeAnswer::json(R"({"status":0,"info":"设备未登记"})"));
    sendAll(*events);
    EXPECT_EQ(lines, (std::vector<std::string>{"send failed info = 设备未登记"}));
    // A 500 with no JSON is not logged, yet the event still stays, in memory and on disk.
    server_.answerOnce(kEvents, FakeAnswer::json("not json", 500));
    sendAll(*events);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(events->eventArray().size(), 1u);
    EXPECT_EQ(stored().size(), 1u);
    // The third send gets the default success answer, and the event leaves.
    sendAll(*events);
    EXPECT_TRUE(events->eventArray().empty());
    setLogSink(previous);
}

TEST_F(UsageTest, AnEventOnItsWayIsNotSentAgain) {
    // The first request hangs until the 2 s timeout; the second autoSend while it waits must send
    // only the new event, not the waiting one again.
    server_.answerOnce(kEvents, FakeAnswer::hang());
    settings_->setInteger(2, "http_timeout");
    auto events = reporter();
    events->addEvent("S", 0);
    events->autoSend();
    ASSERT_TRUE(test::spinUntil([&] { return server_.requestsTo(kEvents).size() == 1; }));
    events->addEvent("S", 1);
    events->autoSend();  // the stop of the next recording, while the first waits
    ASSERT_TRUE(test::spinUntil([&] { return events->requestsInFlight() == 0; }));
    std::vector<std::string> sent;
    for (const auto& r : server_.requestsTo(kEvents)) sent.push_back(r.field("action_type"));
    EXPECT_EQ(sent, (std::vector<std::string>{"0", "1"}));
    // The timed-out event is not dropped; it stays for a later send.
    EXPECT_EQ(events->eventArray().size(), 1u) << "the unanswered one stays";
}

}  // namespace
}  // namespace trevalo
