// The two publishers against a platform API and a Youku server on loopback
// that record every request, and a real FTP server: the status reports
// around a KovraTV upload, the file arriving whole, cancel, failures, a
// resumed upload, and a Youku upload with its tags.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "FtpServer.h"
#include "KovraPublisher.h"
#include "OnPublishEventListener.h"
#include "SecretStore.h"
#include "ServiceTestHelpers.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuPublisher.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;

// Paths on the fake platform API: the status report sent around each KovraTV upload, and the
// notice that a video was published to a platform.
const std::string kStatus = "/index.php/Data/setUploadVideoStatus";
const std::string kToPlatform = "/index.php/Data/uploadvideoToPlatform";
// The default reply on both paths: status 1 is success, while the failure cases reply with status
// 0 and an info message.
const FakeAnswer kOk = FakeAnswer::json(R"({"status":1,"info":"","data":""})");

// Every event, in order: "start", "progress 40", "failed why", "canceled",
// "finished".
class Events : public OnPublishEventListener {
  public:
    void onStart() override { seen.push_back("start"); }
    void onCanceled() override { seen.push_back("canceled"); }
    void onFailed(const QString& message) override {
        seen.push_back("failed " + message.toStdString());
    }
    void onProgress(int percent) override {
        seen.push_back("progress " + std::to_string(percent));
        progress.push_back(percent);
    }
    void onFinished() override { seen.push_back("finished"); }

    // True once any ending event was seen (finished, canceled or a failure); waitForEnd polls
    // this.
    bool ended() const {
        for (const std::string& event : seen)
            if (event == "finished" || event == "canceled" || event.starts_with("failed"))
                return true;
        return false;
    }
    // Counts by prefix, so count("failed") matches every "failed <message>" entry whatever the
    // message.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& event : seen) n += event.starts_with(prefix);
        return n;
    }
    std::vector<std::string> seen;
    // Only the percentages, in arrival order, so a test can check they never go down.
    std::vector<int> progress;
};

// The same size and seed always give the same bytes; the cast keeps the low eight bits of each
// 32-bit draw, so every byte value can occur and the remote copy is compared exactly.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class PublisherTest : public ::testing::Test {
  protected:
    // Points the platform host and the Youku API base at the one fake server, so every HTTP
    // request of both publishers is recorded in api_, and both platform paths answer success
    // unless a test overrides them.
    void SetUp() override {
        ASSERT_TRUE(api_.ok());
        settings_.setString(api_.hostPort(), "platform_host");
        settings_.setString(api_.base(), "youku_api");
        api_.answer(kStatus, kOk);
        api_.answer(kToPlatform, kOk);
        fs::create_directories(ftpRoot_);
        // file_ is what writeVideo fills; the name set by setPName is what the reports carry as
        // video_name.
        video_->setName("rec001.mp4");
        video_->setFilePath(file_.string());
        video_->setPName("我的录像");
    }

    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before any upload starts; the size given to the bean matches the bytes written.
    void writeVideo(size_t size) {
        bytes_ = randomBytes(size, 11);
        std::ofstream(file_, std::ios::binary).write(bytes_.data(), bytes_.size());
        video_->setFileSize(size);
    }

    // An ASSERT in this void helper only returns from the helper; start must return a positive
    // number. Uploads go to the up/ directory, which uploaded() reads back, and the password goes
    // to the secret store, not the settings file.
    void startFtp(const test::FtpServerOptions& options = {}) {
        ASSERT_GT(ftp_.start(ftpRoot_.string(), "ftpuser", "ftp-pass", options), 0) << ftp_.error();
        settings_.setString(ftp_.urlPrefix() + "up/", "ftp_url");
        settings_.setString("ftpuser", "ftp_name");
        // 42 is the user_id every status report and platform notice must carry.
        settings_.setString("42", "kovra_user_id");
        keepSecret("ftp_password", "ftp-pass");
    }

    void keepSecret(const std::string& key, const std::string& value) {
        test::keepSecret(secrets_, key, value);
    }

    // Every KovraTV publisher here is set up in the same order: bean, listener, tries, then
    // initailParams. Tries of 1 gives a single attempt; the resume test passes 3.
    std::unique_ptr<KovraPublisher> kovra(int tries = 1) {
        auto publisher = std::make_unique<KovraPublisher>(services());
        publisher->setPublishBean(video_);
        publisher->setEventListener(&events_);
        publisher->setTries(tries);
        publisher->initailParams();
        return publisher;
    }

    // A KovraTV publish of a file big enough to outlast the loopback's
    // socket buffers, to a server that reads slowly: still running when the
    // test acts.
    std::unique_ptr<KovraPublisher> startSlowUpload() {
        // 24,000,000 bytes is twelve times the server's readLimit, so the transfer is still going
        // when the test cancels.
        writeVideo(24 * 1000 * 1000);
        test::FtpServerOptions slow;
        slow.readLimit = 2 * 1000 * 1000;
        startFtp(slow);
        auto publisher = kovra();
        publisher->startPublish();
        return publisher;
    }

    // Runs events until the publisher ended, and a moment after for
    // anything that must not follow.
    void waitForEnd() {
        // 60 s is only a bound against hangs; the 300 ms afterwards lets a forbidden follow-up,
        // such as a second finished, show up.
        ASSERT_TRUE(test::spinUntil([&] { return events_.ended(); }, 60s));
        test::spinFor(300ms);
    }

    // Reads the file as the FTP server stored it under its root, for a byte-for-byte comparison.
    std::string uploaded(const std::string& name) const {
        return test::readText(ftpRoot_ / "up" / name);
    }

    // Settings, secrets and the uploader are owned by the fixture and outlive every publisher a
    // test makes.
    BasePublisher::Services services() { return {&settings_, &secrets_, &youku_}; }

    // Members are built in declaration order, so the application exists before the HTTP server,
    // the stores and the uploader.
    QCoreApplication* app_ = test::appWithoutSessionBus();
    test::FakeHttpServer api_;
    test::TempDir dir_;
    // file_ and ftpRoot_ depend on dir_, which is declared before them.
    fs::path file_ = dir_ / "rec001.mp4";
    fs::path ftpRoot_ = dir_ / "ftp";
    std::string bytes_;
    SettingsStore settings_{dir_ / "settings.ini"};
    SecretStore secrets_{dir_ / "secrets.json", "publish-test"};
    // Takes settings_, which is declared, and so built, before it.
    YoukuUploader youku_{settings_};
    test::FtpServer ftp_;
    // Shared with each publisher, so a change such as setPCategory in a later loop round reaches
    // the next publisher made.
    std::shared_ptr<PublishVideo> video_ = std::make_shared<PublishVideo>();
    Events events_;
};

TEST_F(PublisherTest, KovraReportsZeroUploadsTheWholeFileThenReportsTwo) {
    // 3,000,017 bytes ends in a small partial block, which a lost tail would leave out.
    writeVideo(3 * 1000 * 1000 + 17);
    startFtp();
    auto publisher = kovra();
    publisher->startPublish();
    waitForEnd();

    EXPECT_EQ(events_.seen.front(), "start");
    EXPECT_EQ(events_.seen.back(), "finished");
    EXPECT_EQ(events_.count("finished"), 1);
    // Progress never goes down from one report to the next.
    for (size_t i = 1; i < events_.progress.size(); ++i)
        EXPECT_GE(events_.progress[i], events_.progress[i - 1]);

    const QString name = publisher->uploadFileName();
    // Twelve digits plus .mp4, the timestamp form that fileNameAt is checked for below.
    EXPECT_TRUE(std::regex_match(name.toStdString(), std::regex(R"(\d{12}\.mp4)")))
        << name.toStdString();
    // == inside EXPECT_TRUE means a failure prints only the short message, not both multi-megabyte
    // strings.
    EXPECT_TRUE(uploaded(name.toStdString()) == bytes_) << "the remote file differs";

    // Exactly two reports with the same seven fields in this order, md5 and sizes left empty:
    // status 0 before the upload and status 2 after it.
    const auto reports = api_.requestsTo(kStatus);
    ASSERT_EQ(reports.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::pair<std::string, std::string>> fields = {
            {"user_id", "42"},
            {"video_name", "我的录像"},
            {"file_name", name.toStdString()},
            {"file_md5", ""},
            {"file_size", ""},
            {"upload_size", ""},
            {"status", i == 0 ? "0" : "2"}};
        EXPECT_EQ(reports[i].form, fields);
    }

    bool told = false;
    // The callback runs once the platform answered; platform_id 1 marks a KovraTV publish, against
    // 0 for Youku below.
    publisher->uploadvideoToPlatform([&] { told = true; });
    ASSERT_TRUE(test::spinUntil([&] { return told; }));
    const auto toPlatform = api_.requestsTo(kToPlatform);
    ASSERT_EQ(toPlatform.size(), 1u);
    EXPECT_EQ(toPlatform[0].form,
              (std::vector<std::pair<std::string, std::string>>{
                  {"user_id", "42"}, {"video_name", "我的录像"}, {"platform_id", "1"}}));
}

TEST_F(PublisherTest, ACancelDuringTheUploadEndsItOnceAndSendsNoTwo) {
    auto publisher = startSlowUpload();
    // Cancels only after the first progress event, so the transfer has begun.
    ASSERT_TRUE(test::spinUntil([&] { return !events_.progress.empty(); }, 30s));
    publisher->cancelPublish();
    waitForEnd();
    // waitForEnd returns on the canceled event, which can come before the upload thread stops;
    // this waits for uploading() to turn false as well.
    ASSERT_TRUE(test::spinUntil([&] { return !publisher->uploading(); }, 30s));
    test::spinFor(300ms);

    EXPECT_EQ(events_.count("canceled"), 1);
    EXPECT_EQ(events_.count("finished"), 0);
    EXPECT_EQ(events_.count("failed"), 0);
    const auto reports = api_.requestsTo(kStatus);
    // Only the status 0 report: a canceled upload sends no status 2.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].field("status"), "0");
    // The remote copy is shorter than the source, so the cancel stopped the transfer before its
    // end.
    EXPECT_LT(uploaded(publisher->uploadFileName().toStdString()).size(), bytes_.size());
}

TEST_F(PublisherTest, LeavingDuringTheUploadStopsItBeforeTheUploaderIsReleased) {
    auto publisher = startSlowUpload();
    ASSERT_TRUE(test::spinUntil([&] { return publisher->uploading(); }, 30s));
    publisher->cancelPublish();
    // uploading() is checked right after this call with no event loop run in between, so uninitial
    // itself must leave the upload stopped.
    publisher->uninitial();  // waits for the upload thread
    EXPECT_FALSE(publisher->uploading());
    test::spinFor(300ms);
    EXPECT_EQ(events_.count("canceled"), 1);
    EXPECT_EQ(api_.requestsTo(kStatus).size(), 1u);
}

// zeroAnswer replaces the platform's reply to the first status report only; ftpRefuses makes the
// FTP server fail its first upload.
struct FailureCase {
    const char* name;
    FakeAnswer zeroAnswer;
    bool ftpRefuses;
    const char* event;
    int uploads;  // STOR commands the FTP server sees
};

// Reuses the whole fixture; WithParamInterface adds GetParam without a second Test base.
class KovraFailureTest : public PublisherTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KovraFailureTest, EndsWithTheMessageAndNoFinalReport) {
    const FailureCase& c = GetParam();
    writeVideo(200 * 1000);
    test::FtpServerOptions options;
    options.failFirstUpload = c.ftpRefuses;
    startFtp(options);
    // Later status reports get kOk again, so a status 2 sent after the failure would be counted
    // below.
    api_.answerOnce(kStatus, c.zeroAnswer);
    // A one-second timeout makes the hanging case fail well inside waitForEnd's bound instead of
    // after the 30 s default.
    settings_.setInteger(1, "http_timeout");
    auto publisher = kovra();
    publisher->startPublish();
    waitForEnd();

    EXPECT_EQ(events_.seen.back(), c.event);
    EXPECT_EQ(events_.count("failed"), 1);
    // One report in every case, the status 0 one: no status 2 follows a failure.
    EXPECT_EQ(api_.requestsTo(kStatus).size(), 1u);
    // 0 uploads when the platform refuses or does not answer: the FTP transfer starts only after
    // the status 0 report is accepted.
    EXPECT_EQ(ftp_.count("STOR"), c.uploads);
}

// A silent server and a 502 with HTML end with the same connection message, while a refusal passes
// the server's info text through as it came.
INSTANTIATE_TEST_SUITE_P(
    Failures, KovraFailureTest,
    ::testing::Values(
        FailureCase{"FtpRefusesTheFile", kOk, true, "failed 上传出现错误", 1},
        FailureCase{"PlatformRefusesTheUpload",
                    FakeAnswer::json(R"({"status":0,"info":"视频名称重复"})"), false,
                    "failed 视频名称重复", 0},
        FailureCase{"PlatformSilent", FakeAnswer::hang(), false, "failed 连接服务器失败", 0},
        FailureCase{"PlatformAnswersNoJson", FakeAnswer::json("<html>busy</html>", 502), false,
                    "failed 连接服务器失败", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// dropAfter cuts the connection 700,000 bytes into a 2,000,005-byte file; with three tries the
// next attempt sends one APPE that continues the file, and the joined result must equal the
// source.
TEST_F(PublisherTest, MoreTriesResumeADroppedUploadInAppendMode) {
    writeVideo(2 * 1000 * 1000 + 5);
    test::FtpServerOptions drop;
    drop.dropAfter = 700 * 1000;
    startFtp(drop);
    auto publisher = kovra(3);
    publisher->startPublish();
    waitForEnd();

    EXPECT_EQ(events_.seen.back(), "finished");
    EXPECT_EQ(ftp_.count("APPE"), 1);
    EXPECT_TRUE(uploaded(publisher->uploadFileName().toStdString()) == bytes_)
        << "the resumed file differs";
    EXPECT_EQ(api_.requestsTo(kStatus).back().field("status"), "2");
}

// Two-digit year, month, day, hour, minute and second; the afternoon case must give hour 13, not
// 01, which tells a 24-hour clock from a 12-hour one.
TEST_F(PublisherTest, TheRemoteNameUsesTheTwentyFourHourClock) {
    const QDateTime afternoon(QDate(2026, 12, 13), QTime(13, 5, 9));
    const QDateTime morning(QDate(2026, 12, 13), QTime(1, 5, 9));
    EXPECT_EQ(KovraPublisher::fileNameAt(afternoon), "261213130509.mp4");
    EXPECT_EQ(KovraPublisher::fileNameAt(morning), "261213010509.mp4");
}

// A Youku server that takes the file at once ("instant upload").
class YoukuPublishTest : public PublisherTest {
  protected:
    // Runs the base set-up first, so the fake server answers and the Youku base points at it, then
    // writes a 100,000-byte video.
    void SetUp() override {
        PublisherTest::SetUp();
        writeVideo(100 * 1000);
        // A 5 ms pause between checks keeps the test fast.
        settings_.setInteger(5, "youku_check_pause_ms");
        settings_.setString("优酷用户", "0_name");
        keepSecret("access_token", "AT-1");
        youku_.setClientID("client-id", "client-secret");
        // The client creates uploads with the token of its last refresh.
        api_.answer("/v2/oauth2/token",
                    FakeAnswer::json(R"({"access_token":"AT-1","refresh_token":"RT-1"})"));
        bool refreshed = false;
        // Refreshing once stores AT-1 as the client's token; waiting for a successful callback
        // puts it in place before any publish.
        youku_.refreshAccessToken("RT-0", [&](bool ok, const QVariantMap&) { refreshed = ok; });
        ASSERT_TRUE(test::spinUntil([&] { return refreshed; }));
        // upload_server_uri points back at the same fake server, so the steps after create also
        // land in api_, and instant_upload_ok is what makes this the instant upload of the class
        // comment.
        api_.answer(
            "/v2/uploads/create.json",
            FakeAnswer::json(R"({"upload_token":"tok","upload_server_uri":"127.0.0.1:)" +
                             std::to_string(api_.port()) + R"(","instant_upload_ok":"yes"})"));
        api_.answer("/check", FakeAnswer::json(R"({"status":1,"upload_server_ip":"127.0.0.1"})"));
        api_.answer("/v2/uploads/commit.json", FakeAnswer::json(R"({"video_id":"XNzk0"})"));
    }
};

TEST_F(YoukuPublishTest, UploadsWithTheTagsRuleAndTellsThePlatformAsYoukuId) {
    const struct {
        std::string category;
        std::string tags;
    } cases[] = {{"游戏,教程", "游戏,教程,Trevalo"}, {"", "Trevalo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        // Each round starts from no recorded requests and fresh events, so the counts below see
        // only this round.
        api_.clearRequests();
        events_ = Events{};
        video_->setPCategory(c.category);
        YoukuPublisher publisher(services());
        publisher.setPublishBean(video_);
        publisher.setEventListener(&events_);
        publisher.initailParams();
        publisher.startPublish();
        waitForEnd();
        EXPECT_EQ(events_.seen.back(), "finished");

        const auto created = api_.requestsTo("/v2/uploads/create.json");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].field("access_token"), "AT-1");
        EXPECT_EQ(created[0].field("title"), "我的录像");
        EXPECT_EQ(created[0].field("tags"), c.tags);

        bool told = false;
        publisher.uploadvideoToPlatform([&] { told = true; });
        ASSERT_TRUE(test::spinUntil([&] { return told; }));
        const auto toPlatform = api_.requestsTo(kToPlatform);
        ASSERT_EQ(toPlatform.size(), 1u);
        // For a Youku publish the platform is told user_id youku_id and platform_id 0.
        EXPECT_EQ(toPlatform[0].field("user_id"), "youku_id");
        EXPECT_EQ(toPlatform[0].field("platform_id"), "0");
        EXPECT_EQ(toPlatform[0].field("video_name"), "我的录像");
    }
}

TEST_F(YoukuPublishTest, AFailureReachesTheListenerWithItsDescription) {
    // The create answer becomes an error object; its description must appear in the one failure
    // message, and no platform notice follows.
    api_.answer("/v2/uploads/create.json",
                FakeAnswer::json(R"({"error":{"code":120010223,"description":"标题重复"}})"));
    YoukuPublisher publisher(services());
    publisher.setPublishBean(video_);
    publisher.setEventListener(&events_);
    publisher.startPublish();
    waitForEnd();
    ASSERT_EQ(events_.count("failed"), 1);
    EXPECT_NE(events_.seen.back().find("标题重复"), std::string::npos) << events_.seen.back();
    EXPECT_TRUE(api_.requestsTo(kToPlatform).empty());
}

}  // namespace
}  // namespace trevalo
