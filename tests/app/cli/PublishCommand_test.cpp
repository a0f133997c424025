// `trevalo publish` as a user runs it after `trevalo account login`, against
// a platform API and a Youku server on loopback and a real FTP server: a
// KovraTV upload whose connection drops and resumes, a Youku upload, Ctrl-C,
// an unbound platform and bad arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "FtpServer.h"
#include "ProgramRun.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status report sent around an upload, and the notice that tells the platform about the
// published video.
const std::string kStatus = "/index.php/Data/setUploadVideoStatus";
const std::string kToPlatform = "/index.php/Data/uploadvideoToPlatform";

// One QCoreApplication per process, never deleted. Its argc and argv are static because Qt needs
// them to stay valid.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "publish_command_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

class PublishCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        fs::create_directories(dir_ / "ftp");
        const FakeAnswer ok = FakeAnswer::json(R"({"status":1,"info":"","data":""})");
        server_.answer(kStatus, ok);
        server_.answer(kToPlatform, ok);
        server_.answer("/index.php/Data/login",
                       FakeAnswer::json(R"({"status":1,"data":{"user_id":"u-42"}})"));
        server_.answer("/v2/oauth2/token", FakeAnswer::json(R"({"access_token":"AT-1",)"
                                                            R"("refresh_token":"RT-1"})"));
        server_.answer("/v2/users/myinfo.json", FakeAnswer::json(R"({"name":"优酷用户"})"));
        // The fixed seed gives every run the same 3'000'001 bytes. Each 32-bit draw is cut down to
        // one char.
        std::mt19937 random(5);
        bytes_.resize(3'000'001);
        for (char& b : bytes_) b = static_cast<char>(random());
        std::ofstream(video_, std::ios::binary).write(bytes_.data(), bytes_.size());
    }

    // Starts the FTP server over dir_/ftp with these credentials, then points the GetFTPServer
    // answer at it. Tests call it before loginKovra so the answer is in place before any run.
    void startFtp(const FtpServerOptions& options) {
        ASSERT_GT(ftp_.start((dir_ / "ftp").string(), "ftpuser", "ftp-pass", options), 0)
            << ftp_.error();
        server_.answer(
            "/index.php/Data/GetFTPServer",
            FakeAnswer::json(R"({"status":1,"data":{"ftp_url":")" + ftp_.urlPrefix() +
                             R"(","ftp_username":"ftpuser","ftp_password":"ftp-pass"}})"));
    }

    // Starts `trevalo ARGS...` with `input` as its standard input.
    pid_t start(const std::vector<std::string>& args, const std::string& input = {}) {
        // The same shell trick as in the account tests: $1, the input file, becomes standard
        // input, and trevalo runs with the remaining arguments.
        const std::string n = std::to_string(++runs_);
        dir_.write("in" + n, std::vector<uint8_t>(input.begin(), input.end()));
        std::vector<std::string> argv{"/bin/sh", "-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"",
                                      (programFolder() / "trevalo").string(),
                                      (dir_ / ("in" + n)).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env{
            "TREVALO_HOME=" + (dir_ / "home").string(),
            "HOME=" + dir_.path().string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
            "TREVALO_PLATFORM_HOST=" + server_.hostPort(),
            "TREVALO_YOUKU_API=" + server_.base(),
            "TREVALO_YOUKU_WEB=open.example.net"};
        const pid_t pid =
            spawnProgram(argv, env, (dir_ / ("out" + n)).string(), (dir_ / ("err" + n)).string());
        EXPECT_GT(pid, 0);
        return pid;
    }

    // Reads the files of run number runs_, so it must finish the most recent start before another
    // start is made.
    ProgramRun finish(pid_t pid) {
        ProgramRun run;
        run.status = waitForChild(pid, 120s);
        const std::string n = std::to_string(runs_);
        run.out = readText(dir_ / ("out" + n));
        run.err = readText(dir_ / ("err" + n));
        return run;
    }

    ProgramRun trevalo(const std::vector<std::string>& args, const std::string& input = {}) {
        return finish(start(args, input));
    }

    // Clears the recorded requests so that later counts see only what publish sends.
    void loginKovra() {
        const ProgramRun run = trevalo({"account", "login", "kovratv", "alice"}, "pw\n");
        ASSERT_EQ(run.exitCode(), 0) << run.err;
        server_.clearRequests();
    }

    // Declaration order matters: app_ comes before server_, and video_ is built from dir_.
    QCoreApplication* app_ = app();  // before the server
    FakeHttpServer server_;
    TempDir dir_;
    fs::path video_ = dir_ / "rec001.mp4";
    std::string bytes_;
    FtpServer ftp_;
    int runs_ = 0;
};

// The FTP server drops the transfer after 1'000'000 of the 3'000'001 bytes. The run must still
// succeed through one APPE that appends the rest. It sends two status reports, 0 before the upload
// and 2 after it, and one platform notice.
TEST_F(PublishCommand, AKovraUploadResumesAfterADroppedConnection) {
    FtpServerOptions drop;
    drop.dropAfter = 1'000'000;
    startFtp(drop);
    loginKovra();

    const ProgramRun run = trevalo(
        {"publish", video_.string(), "--platform", "kovratv", "--title", "演示", "--tags", "教程"});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "published " + video_.string() + " to KovraTV as \"演示\"\n");
    EXPECT_EQ(ftp_.count("APPE"), 1) << "the second try appends";
    const auto statuses = server_.requestsTo(kStatus);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].field("status"), "0");
    EXPECT_EQ(statuses[1].field("status"), "2");
    EXPECT_EQ(statuses[1].field("user_id"), "u-42");
    // The first status report names the remote file, whose bytes must equal the local video.
    EXPECT_TRUE(readText(dir_ / "ftp" / statuses[0].field("file_name")) == bytes_)
        << "the remote file differs";
    const auto told = server_.requestsTo(kToPlatform);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].field("platform_id"), "1");
    EXPECT_EQ(told[0].field("video_name"), "演示");
}

// With --tries 1, the dropped transfer is final: exit 1, no APPE, only the first status report and
// no platform notice.
TEST_F(PublishCommand, OneTryEndsWithTheFailure) {
    FtpServerOptions drop;
    drop.dropAfter = 1'000'000;
    startFtp(drop);
    loginKovra();
    const ProgramRun run = trevalo(
        {"publish", video_.string(), "--platform", "kovratv", "--title", "T", "--tries", "1"});
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.err.find("上传出现错误"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the FTP upload failed (1): "), std::string::npos) << run.err;
    EXPECT_EQ(ftp_.count("APPE"), 0);
    EXPECT_EQ(server_.requestsTo(kStatus).size(), 1u);
    EXPECT_TRUE(server_.requestsTo(kToPlatform).empty());
}

TEST_F(PublishCommand, CtrlCCancelsTheUploadCleanly) {
    // 40 MB of one byte value, read by the FTP server at its limit, so the upload is still running
    // when SIGINT arrives.
    bytes_.assign(40'000'000, 'v');
    std::ofstream(video_, std::ios::binary | std::ios::trunc).write(bytes_.data(), bytes_.size());
    FtpServerOptions slow;
    slow.readLimit = 2'000'000;
    startFtp(slow);
    loginKovra();
    const pid_t pid = start({"publish", video_.string(), "--platform", "kovratv", "--title", "T"});
    // Waits until STOR is seen, then 500 ms more, so the interrupt lands mid-transfer.
    ASSERT_TRUE(spinUntil([&] { return ftp_.count("STOR") > 0; }, 30s));
    spinFor(500ms);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const ProgramRun run = finish(pid);
    // 130 is 128 plus SIGINT's number 2. It comes with "cancelled" on stderr, nothing on stdout,
    // no final status report and no notice.
    EXPECT_EQ(run.exitCode(), 130) << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(server_.requestsTo(kStatus).size(), 1u) << "no final report";
    EXPECT_TRUE(server_.requestsTo(kToPlatform).empty());
}

TEST_F(PublishCommand, AYoukuUploadTellsThePlatformAsYoukuId) {
    // The upload server address is the fake server's own port, so the create, check and commit
    // steps all stay on loopback. The login reads a bare code instead of an address.
    server_.answer(
        "/v2/uploads/create.json",
        FakeAnswer::json(R"({"upload_token":"tok","upload_server_uri":"127.0.0.1:)" +
                         std::to_string(server_.port()) + R"(","instant_upload_ok":"yes"})"));
    server_.answer("/check", FakeAnswer::json(R"({"status":1,"upload_server_ip":"127.0.0.1"})"));
    server_.answer("/v2/uploads/commit.json", FakeAnswer::json(R"({"video_id":"XNzk0"})"));
    ProgramRun run = trevalo({"account", "login", "youku"}, "code-1\n");
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    run = trevalo({"publish", video_.string(), "--platform", "youku", "--title", "T"});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "published " + video_.string() + " to 优酷网 as \"T\"\n");
    const auto created = server_.requestsTo("/v2/uploads/create.json");
    ASSERT_EQ(created.size(), 1u);
    // Without --tags, the Youku upload is tagged "Trevalo" and sent with the access token from the
    // token answer.
    EXPECT_EQ(created[0].field("tags"), "Trevalo");
    EXPECT_EQ(created[0].field("access_token"), "AT-1");
    const auto told = server_.requestsTo(kToPlatform);
    ASSERT_EQ(told.size(), 1u);
    // The platform notice for Youku carries user_id "youku_id" and platform_id 0, where KovraTV
    // sent 1.
    EXPECT_EQ(told[0].field("user_id"), "youku_id");
    EXPECT_EQ(told[0].field("platform_id"), "0");
}

// No login happens here, so both platforms are unbound and refused with exit 1, as is an
// unreadable file. Bad arguments exit with 2. Every case leaves stdout empty.
TEST_F(PublishCommand, RefusesWhatItCannotDo) {
    const std::string file = video_.string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"publish", file, "--platform", "youku", "--title", "T"}, 1, "youku is not bound"},
        {{"publish", file, "--platform", "kovratv", "--title", "T"}, 1, "kovratv is not bound"},
        {{"publish", (dir_ / "none.mp4").string(), "--platform", "kovratv", "--title", "T"},
         1,
         "cannot read"},
        {{"publish", file, "--platform", "vimeo", "--title", "T"}, 2, "kovratv or youku"},
        {{"publish", file, "--platform", "kovratv"}, 2, "--title"},
        {{"publish", "--platform", "kovratv", "--title", "T"}, 2, "no file"},
        {{"publish", file, "--platform", "kovratv", "--title", "T", "--tries", "0"}, 2, "--tries"},
    };
    for (const auto& c : cases) {
        // The trace joins args[1], the file or "--platform", with the last argument, which tells
        // the cases apart.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ProgramRun run = trevalo(c.args);
        EXPECT_EQ(run.exitCode(), c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // No case reaches the upload's status report, and help still works afterwards.
    EXPECT_TRUE(server_.requestsTo(kStatus).empty());
    const ProgramRun help = trevalo({"publish", "--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_NE(help.out.find("--tries"), std::string::npos);
}

}  // namespace
}  // namespace trevalo::test
