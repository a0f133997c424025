// `trevalo account` as a user runs it on a machine without a desktop (the
// session bus address leads nowhere), against a platform API and a Youku
// token server on loopback that record every request.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "ProgramRun.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths the fake server answers. The program reaches them through TREVALO_PLATFORM_HOST and
// TREVALO_YOUKU_API, which account() sets for each run.
const std::string kLogin = "/index.php/Data/login";
const std::string kFtp = "/index.php/Data/GetFTPServer";
const std::string kToken = "/v2/oauth2/token";
const std::string kMyInfo = "/v2/users/myinfo.json";

// One QCoreApplication for the whole process, created on the first call and never deleted. argc
// and argv are static because Qt requires them to stay valid for the application's lifetime.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "account_command_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

class AccountCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // Canned answers every test starts from: a login that returns user id u-42, FTP details, a
        // token pair and a user name. Single tests override entries, for example the login at 411.
        server_.answer(kLogin, FakeAnswer::json(R"({"status":1,"data":{"user_id":"u-42"}})"));
        server_.answer(kFtp,
                       FakeAnswer::json(R"({"status":1,"data":{"ftp_url":"ftp://h/",)"
                                        R"("ftp_username":"f","ftp_password":"fp-secret"}})"));
        server_.answer(kToken, FakeAnswer::json(R"({"access_token":"AT-secret",)"
                                                R"("refresh_token":"RT-secret"})"));
        server_.answer(kMyInfo, FakeAnswer::json(R"({"name":"优酷用户"})"));
    }

    // Runs `trevalo account ARGS...` with `input` as its standard input.
    ProgramRun account(const std::vector<std::string>& args, const std::string& input = {}) {
        // Each run gets its own number, so the in, out and err files of earlier runs in the same
        // test are kept apart.
        const std::string n = std::to_string(++runs_);
        const fs::path in = dir_ / ("in" + n);
        const fs::path out = dir_ / ("out" + n);
        const fs::path err = dir_ / ("err" + n);
        dir_.write("in" + n, std::vector<uint8_t>(input.begin(), input.end()));
        // Inside sh -c, $0 is the trevalo path and $1 the input file. For account({"status"}),
        // $0=/…/trevalo and $1=…/in1; after shift, $@ is "account status", so the shell runs exec
        // /…/trevalo account status < in1. The program thus reads a real file as standard input.
        std::vector<std::string> argv{"/bin/sh",
                                      "-c",
                                      "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"",
                                      (programFolder() / "trevalo").string(),
                                      in.string(),
                                      "account"};
        argv.insert(argv.end(), args.begin(), args.end());
        // TREVALO_HOME and HOME point into the temporary folder. The bus address names a path that
        // nothing creates, so no session bus can be reached. LANG is UTF-8 so the Chinese output
        // is compared byte for byte.
        const std::vector<std::string> env{
            "TREVALO_HOME=" + home_.string(),
            "HOME=" + dir_.path().string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
            "TREVALO_PLATFORM_HOST=" + platformHost_,
            "TREVALO_YOUKU_API=" + server_.base(),
            "TREVALO_YOUKU_WEB=open.example.net"};
        ProgramRun run;
        const pid_t pid = spawnProgram(argv, env, out.string(), err.string());
        EXPECT_GT(pid, 0);
        // After 60 s the child is killed and status is -1, which exitCode turns into -1.
        run.status = waitForChild(pid, 60s);
        run.out = readText(out);
        run.err = readText(err);
        return run;
    }

    // Members initialise in declaration order. app_ must exist before server_ is built, server_
    // before platformHost_ reads its hostPort, and dir_ before home_.
    QCoreApplication* app_ = app();  // before the server
    FakeHttpServer server_;
    TempDir dir_;
    fs::path home_ = dir_ / "home";
    std::string platformHost_ = server_.hostPort();
    int runs_ = 0;
};

// Five separate processes share home_, so each step sees only what the step before kept on disk.
TEST_F(AccountCommand, StatusLoginStatusLogoutForKovraTV) {
    ProgramRun run = account({"status"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): not bound\nkovratv (KovraTV): not bound\n");
    EXPECT_TRUE(server_.requests().empty()) << "nothing kept, nothing asked";

    // The password arrives on standard input with its newline, and the user name comes from the
    // arguments.
    run = account({"login", "kovratv", "alice"}, "pa55word\n");
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "kovratv (KovraTV): bound as alice\n");
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kLogin);
    EXPECT_EQ(requests[0].field("user_name"), "alice");
    // user_pass carries this fixed 32-character value rather than the typed text. The retry at 395
    // sends the same value.
    EXPECT_EQ(requests[0].field("user_pass"), "a17a41337551d6542fd005e18b43afd4");
    // The second request carries only the user id the login answer returned.
    EXPECT_EQ(requests[1].form,
              (std::vector<std::pair<std::string, std::string>>{{"user_id", "u-42"}}));
    // No secret service: the secrets file, said once.
    const fs::path secrets = home_ / "secrets.json";
    // Without a session bus, the program says once on stderr where the secrets file is kept. mask
    // keeps only the permission bits, which must be exactly owner read and write.
    EXPECT_NE(run.err.find("kept in " + secrets.string()), std::string::npos) << run.err;
    ASSERT_TRUE(fs::exists(secrets));
    EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // settings.ini holds the account name but neither the password nor the FTP password.
    const std::string settings = readText(home_ / "settings.ini");
    EXPECT_NE(settings.find("alice"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("pa55word"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("fp-secret"), std::string::npos) << settings;

    server_.clearRequests();
    run = account({"status"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): not bound\nkovratv (KovraTV): bound as alice\n");
    requests = server_.requests();
    // Status logs in again with what was kept, so the same two requests reappear.
    ASSERT_EQ(requests.size(), 2u) << "the kept login is tried again";
    EXPECT_EQ(requests[0].field("user_pass"), "a17a41337551d6542fd005e18b43afd4");

    server_.clearRequests();
    run = account({"logout", "kovratv"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "kovratv (KovraTV): not bound\n");
    EXPECT_TRUE(server_.requests().empty()) << "a logout sends nothing";

    run = account({"status"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): not bound\nkovratv (KovraTV): not bound\n");
    EXPECT_TRUE(server_.requests().empty());
    // After logout, the secrets file is either gone or no longer holds the password.
    EXPECT_FALSE(fs::exists(secrets) && readText(secrets).find("pa55word") != std::string::npos);
}

TEST_F(AccountCommand, ARefusedOrFailedLoginSaysWhyWithANonZeroStatus) {
    // A refusal with status 0 exits with 1, puts the server's info text on stderr and leaves
    // stdout empty. The status that follows shows that nothing was kept.
    server_.answer(kLogin, FakeAnswer::json(R"({"status":0,"info":"用户名或密码错误"})"));
    ProgramRun run = account({"login", "kovratv", "alice"}, "wrong\n");
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.err.find("用户名或密码错误"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");

    run = account({"status"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): not bound\nkovratv (KovraTV): not bound\n");

    // account() reads platformHost_ on every call, so only the runs after this line use the dead
    // port.
    platformHost_ = "127.0.0.1:1";  // nothing listens there
    run = account({"login", "kovratv", "alice"}, "pa55word\n");
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.err.find("Connection refused"), std::string::npos) << run.err;
}

TEST_F(AccountCommand, YoukuLoginFromTheRedirectedAddress) {
    // Standard input holds the address the browser was redirected to. Stdout shows the authorise
    // address first, then the binding line.
    ProgramRun run = account({"login", "youku"}, "http://open.example.net/?code=ABC&state=xyz\n");
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, server_.base() +
                           "/v2/oauth2/authorize?client_id=c3d9e07a5b21f864&response_type=code"
                           "&redirect_uri=http://open.example.net/&state=xyz\n"
                           "youku (优酷网): bound as 优酷用户\n");
    const auto tokens = server_.requestsTo(kToken);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].field("code"), "ABC");
    EXPECT_EQ(tokens[0].field("grant_type"), "authorization_code");

    server_.clearRequests();
    run = account({"status"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): bound as 优酷用户\nkovratv (KovraTV): not bound\n");
    // Status renews the binding with one token request carrying the refresh token from the earlier
    // token answer.
    ASSERT_EQ(server_.requestsTo(kToken).size(), 1u);
    EXPECT_EQ(server_.requestsTo(kToken)[0].field("refresh_token"), "RT-secret");

    run = account({"logout", "youku"});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "youku (优酷网): not bound\n");
}

TEST_F(AccountCommand, BadInputIsRefusedBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string cause;
    };
    // Exit 1 means refused input and exit 2 a usage error. "\n" is an empty password line and gets
    // the not-filled text, while "" has no line at all and gets "no password". An unknown platform
    // such as weibo, or an extra argument, is a usage error.
    const Case cases[] = {
        {{"login", "kovratv", "al ice"}, "pw\n", 1, "用户名或密码含有非法字符"},
        {{"login", "kovratv", "alice"}, "pass word\n", 1, "用户名或密码含有非法字符"},
        {{"login", "kovratv", "alice"}, "\n", 1, "用户名或密码未填写"},
        {{"login", "kovratv", "alice"}, "", 1, "no password"},
        {{"login", "youku"},
         "http://open.example.net/?error=access_denied\n",
         1,
         "no authorisation code"},
        {{"login", "youku"}, "", 1, "no address or code"},
        {{"login", "kovratv"}, "", 2, "usage"},
        {{"logout", "weibo"}, "", 2, "usage"},
        {{"status", "now"}, "", 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " / " + c.input);
        const ProgramRun run = account(c.args, c.input);
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    }
    // No case, checked or not, reaches the network.
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace trevalo::test
