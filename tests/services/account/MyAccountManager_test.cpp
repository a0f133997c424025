// The account service against a platform API and a Youku token server on
// loopback that record every request. Secrets go to the file kept where no
// secret service runs (the session bus address leads nowhere).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Cryto.h"
#include "FakeHttpServer.h"
#include "MyAccountManager.h"
#include "SecretStore.h"
#include "ServiceTestHelpers.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The platform codes index the array that activate returns and prefix the stored keys: the tests
// find Youku's name under "0_name" and Kovra's under "1_name".
constexpr int kYouku = MyAccountManager::kYouku;
constexpr int kKovra = MyAccountManager::kKovraTV;

// All five paths are served by the one fake server, because SetUp points both the platform host
// and the Youku API at it.
const std::string kLogin = "/index.php/Data/login";
const std::string kFtp = "/index.php/Data/GetFTPServer";
const std::string kRegister = "/index.php/Data/register";
const std::string kToken = "/v2/oauth2/token";
const std::string kMyInfo = "/v2/users/myinfo.json";

// SetUp installs the default answers; a test replaces one with answer, or with answerOnce for a
// single request. The user_id 42 here is what the FTP query sends back and what "kovra_user_id"
// keeps.
const FakeAnswer kLoginOk =
    FakeAnswer::json(R"({"status":1,"info":"","data":{"user_id":42,"user_name":"alice"}})");
// The FTP password must end up only in the secret store; SecretsNeverReachTheSettingsFile scans
// the settings file for this exact value.
const FakeAnswer kFtpOk = FakeAnswer::json(
    R"({"status":1,"data":{"ftp_url":"ftp://127.0.0.1:2121/up/","ftp_username":"ftpuser",)"
    R"("ftp_password":"ftp-secret-value"}})");
// The token values are distinctive so that a leak into the settings file would be found by a plain
// substring search.
const FakeAnswer kTokensOk = FakeAnswer::json(
    R"({"access_token":"AT-secret-token","refresh_token":"RT-secret-token","expires_in":3600})");
// The name in this answer is what accountName(kYouku) must report after a Youku login.
const FakeAnswer kMyInfoOk = FakeAnswer::json(R"({"id":7,"name":"优酷用户"})");

// A copy of one callback's arguments, with the message as std::string so that EXPECT_EQ prints it.
struct Feedback {
    bool success = false;
    std::string message;
};

// The form body expected for both login and registration. Forms compare as ordered vectors, so the
// field order matters too. The password only ever travels as its MD5 hex digest, and user_id is
// sent empty.
Fields accountFields(const std::string& account, const std::string& password) {
    return {{"user_name", account},
            {"user_id", ""},
            {"user_pass", md5Encrypt(QString::fromStdString(password)).toStdString()},
            {"user_nickname", account},
            {"register_type", "0"}};
}

// Each test gets its own temporary directory, settings file, secret file, fake server and manager.
// Members are built in declaration order, so app_ runs first: the bus address is set to lead
// nowhere and the application exists before the secret store is made.
class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        settings_.setString(server_.hostPort(), "platform_host");
        settings_.setString(server_.base(), "youku_api");
        settings_.setString("open.example.net", "youku_web");
        server_.answer(kLogin, kLoginOk);
        server_.answer(kFtp, kFtpOk);
        server_.answer(kToken, kTokensOk);
        server_.answer(kMyInfo, kMyInfoOk);
    }

    // A new start of the application: nothing bound in memory.
    void restart() {
        // The same settings, secrets and uploader are kept, so only what was written to them
        // survives into the new manager.
        manager_ = std::make_unique<MyAccountManager>(
            MyAccountManager::Services{&settings_, &secrets_, &youku_});
    }

    // Every feedback of one call, once the first came (and a moment after,
    // for a second one that must not come).
    std::vector<Feedback> wait(const std::function<void(MyAccountManager::Feedback)>& call) {
        // Every call of the callback is collected, so callers can assert there was exactly one.
        std::vector<Feedback> feedbacks;
        call([&](bool success, const QString& message) {
            feedbacks.push_back({success, message.toStdString()});
        });
        EXPECT_TRUE(test::spinUntil([&] { return !feedbacks.empty(); }));
        // After the first feedback, a duplicate has 50 ms to arrive and be counted.
        test::spinFor(50ms);
        return feedbacks;
    }

    // The password defaults to empty because a Youku login passes only the authorization code, as
    // login(kYouku, "ABC"). Without any feedback, a default Feedback (success false) is returned,
    // so the test fails rather than indexing an empty vector.
    Feedback login(int code, const std::string& account, const std::string& password = {}) {
        const auto feedbacks = wait([&](MyAccountManager::Feedback done) {
            manager_->loginByPlatForm(code, QString::fromStdString(account),
                                      QString::fromStdString(password), std::move(done));
        });
        EXPECT_EQ(feedbacks.size(), 1u);
        return feedbacks.empty() ? Feedback{} : feedbacks[0];
    }

    Feedback logout(int code) {
        const auto feedbacks = wait([&](MyAccountManager::Feedback done) {
            manager_->logoutByPlatform(code, std::move(done));
        });
        EXPECT_EQ(feedbacks.size(), 1u);
        return feedbacks.empty() ? Feedback{} : feedbacks[0];
    }

    // Returns the per-platform Restore array indexed by platform code, or an all-default one if
    // initialPlatforms never answered.
    std::array<MyAccountManager::Restore, 2> activate() {
        std::optional<std::array<MyAccountManager::Restore, 2>> restored;
        manager_->initialPlatforms([&](const auto& r) { restored = r; });
        EXPECT_TRUE(test::spinUntil([&] { return restored.has_value(); }));
        return restored.value_or(std::array<MyAccountManager::Restore, 2>{});
    }

    // The store answers asynchronously, so this spins until the callback comes. A key never
    // written, or since removed, must read back as ok with an empty value; the tests rely on that
    // to check deletions.
    std::string secret(const std::string& key) {
        std::optional<SecretStore::Result> result;
        secrets_.read(key, [&](const SecretStore::Result& r) { result = r; });
        EXPECT_TRUE(test::spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(result && result->ok) << (result ? result->error : "");
        return result ? result->value : std::string();
    }

    void keepSecret(const std::string& key, const std::string& value) {
        test::keepSecret(secrets_, key, value);
    }

    // Reads settings synchronously; an absent key gives "".
    std::string stored(const std::string& key) const { return settings_.stringForKey(key); }

    QCoreApplication* app_ = test::appWithoutSessionBus();
    test::FakeHttpServer server_;
    test::TempDir dir_;
    SettingsStore settings_{dir_ / "settings.ini"};
    SecretStore secrets_{dir_ / "secrets.json", "account-test"};
    YoukuUploader youku_{settings_};
    // Built here for the first start; restart replaces it later.
    std::unique_ptr<MyAccountManager> manager_ = std::make_unique<MyAccountManager>(
        MyAccountManager::Services{&settings_, &secrets_, &youku_});
};

TEST_F(AccountTest, KovraLoginSendsTheFiveFieldsThenAsksForTheFtpServer) {
    // A plain password, one with spaces and non-ASCII text, and a 1000-character one. Each must
    // reach user_pass only as 32 lowercase hex digits.
    const std::string passwords[] = {"pa55word", "密码 含 空格", std::string(1000, 'p')};
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.substr(0, 20));
        // Cleared on each pass so that the count of two is per login, even though later passes log
        // in over an existing login.
        server_.clearRequests();
        const Feedback feedback = login(kKovra, "alice", password);
        EXPECT_TRUE(feedback.success) << feedback.message;
        EXPECT_EQ(feedback.message, "");

        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, kLogin);
        EXPECT_EQ(requests[0].form, accountFields("alice", password));
        EXPECT_TRUE(std::regex_match(requests[0].field("user_pass"), std::regex("[0-9a-f]{32}")))
            << requests[0].field("user_pass");
        if (password == "pa55word") {
            // One known password's exact digest checks the encoding itself, not just its shape.
            EXPECT_EQ(requests[0].field("user_pass"), "a17a41337551d6542fd005e18b43afd4");
        }
        EXPECT_EQ(requests[1].path, kFtp);
        // The FTP query carries only the user_id from the login answer, sent as the text "42".
        EXPECT_EQ(requests[1].form, (Fields{{"user_id", "42"}}));

        EXPECT_TRUE(manager_->hasLoginedByPlatform(kKovra));
        EXPECT_FALSE(manager_->hasLoginedByPlatform(kYouku));
        EXPECT_EQ(stored("1_name"), "alice");
        EXPECT_EQ(stored("kovra_user_id"), "42");
        EXPECT_EQ(stored("ftp_url"), "ftp://127.0.0.1:2121/up/");
        EXPECT_EQ(stored("ftp_name"), "ftpuser");
        EXPECT_EQ(secret("1_password"), password);
        EXPECT_EQ(secret("ftp_password"), "ftp-secret-value");
    }
}

// A status of 0 ends the call with the server's info text as the message. No FTP query is made,
// and neither a name nor a password is kept.
TEST_F(AccountTest, ARefusedLoginShowsTheServersInfoAndKeepsNothing) {
    server_.answer(kLogin, FakeAnswer::json(R"({"status":0,"info":"用户名或密码错误"})"));
    const Feedback feedback = login(kKovra, "alice", "wrong");
    EXPECT_FALSE(feedback.success);
    EXPECT_EQ(feedback.message, "用户名或密码错误");
    EXPECT_TRUE(server_.requestsTo(kFtp).empty());
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
    EXPECT_EQ(stored("1_name"), "");
    EXPECT_EQ(secret("1_password"), "");
}

// answerOnce fails only the first FTP query; the one after restart gets kFtpOk. The login itself
// succeeded, so the name, id and password stay kept while the panel reads unbound. That is what
// lets the next activation replay the whole login.
TEST_F(AccountTest, AFailedFtpQueryLeavesThePanelUnboundAndTheNextActivationTriesAgain) {
    server_.answerOnce(kFtp, FakeAnswer::json(R"({"status":0,"info":"FTP服务器繁忙"})"));
    const Feedback feedback = login(kKovra, "alice", "pa55word");
    EXPECT_FALSE(feedback.success);
    EXPECT_EQ(feedback.message, "FTP服务器繁忙");
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
    EXPECT_EQ(stored("1_name"), "alice");
    EXPECT_EQ(stored("kovra_user_id"), "42");
    EXPECT_EQ(secret("1_password"), "pa55word");

    server_.clearRequests();
    restart();
    const auto restored = activate();
    // Youku is not attempted because no refresh_token was ever kept.
    EXPECT_TRUE(restored[kKovra].attempted);
    EXPECT_TRUE(restored[kKovra].bound) << restored[kKovra].message.toStdString();
    EXPECT_FALSE(restored[kYouku].attempted);
    EXPECT_TRUE(manager_->hasLoginedByPlatform(kKovra));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].form, accountFields("alice", "pa55word"));
    EXPECT_EQ(requests[1].path, kFtp);
}

// One malformed answer pair, plus a fragment the failure message must contain.
struct BrokenCase {
    const char* name;
    FakeAnswer login;
    FakeAnswer ftp;
    const char* cause;
};

class BrokenAnswer : public AccountTest, public ::testing::WithParamInterface<BrokenCase> {};

// login() asserts exactly one feedback. A call that never answered would fail spinUntil instead of
// waiting silently.
TEST_P(BrokenAnswer, EndsTheLoginWithAClearFailureNeverASilentWait) {
    const BrokenCase& c = GetParam();
    server_.answer(kLogin, c.login);
    server_.answer(kFtp, c.ftp);
    const Feedback feedback = login(kKovra, "alice", "pa55word");
    EXPECT_FALSE(feedback.success);
    EXPECT_NE(feedback.message.find(c.cause), std::string::npos) << feedback.message;
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
}

// The last lambda turns each case's name into the gtest parameter name. FtpNotJson answers with
// the body "ok" and status 200, so the status alone does not flag it.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenAnswer,
    ::testing::Values(
        BrokenCase{"LoginNotJson", FakeAnswer::json("<html>error</html>"), kFtpOk,
                   "not a JSON object"},
        BrokenCase{"LoginWithoutData", FakeAnswer::json(R"({"status":1,"info":""})"), kFtpOk,
                   "sent no \"data\""},
        BrokenCase{"LoginWithEmptyData", FakeAnswer::json(R"({"status":1,"data":{}})"), kFtpOk,
                   "sent no \"data\""},
        BrokenCase{"LoginWithoutUserId", FakeAnswer::json(R"({"status":1,"data":{"x":1}})"), kFtpOk,
                   "no \"user_id\""},
        BrokenCase{"LoginHangUp", FakeAnswer::close(), kFtpOk, "closed"},
        BrokenCase{"FtpNotJson", kLoginOk, FakeAnswer::json("ok", 200), "not a JSON object"},
        BrokenCase{"FtpWithEmptyData", kLoginOk, FakeAnswer::json(R"({"status":1,"data":""})"),
                   "sent no \"data\""}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing kept, activation completes without touching the network. The platform names are
// listed in code order.
TEST_F(AccountTest, AFirstStartSendsNoRequestAndShowsBothUnbound) {
    const auto restored = activate();
    for (const auto& r : restored) {
        EXPECT_FALSE(r.attempted);
        EXPECT_FALSE(r.bound);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(manager_->platforms(), (QStringList{"优酷网", "KovraTV"}));
}

// Logout is local only. Kovra drops its name and password but keeps its id and FTP details. Youku
// drops "0_name" and the refresh token, while the access token stays. After restart nothing is
// attempted, because restoring needs exactly the keys a logout removes.
TEST_F(AccountTest, LogoutSendsNothingAndForgetsOnlyTheLogin) {
    ASSERT_TRUE(login(kKovra, "alice", "pa55word").success);
    ASSERT_TRUE(login(kYouku, "CODE").success);
    const size_t sent = server_.requests().size();

    EXPECT_TRUE(logout(kKovra).success);
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
    EXPECT_TRUE(manager_->hasLoginedByPlatform(kYouku));
    EXPECT_EQ(stored("1_name"), "");
    EXPECT_EQ(secret("1_password"), "");
    EXPECT_EQ(stored("kovra_user_id"), "42");
    EXPECT_EQ(stored("ftp_url"), "ftp://127.0.0.1:2121/up/");
    EXPECT_EQ(stored("ftp_name"), "ftpuser");
    EXPECT_EQ(secret("ftp_password"), "ftp-secret-value");

    EXPECT_TRUE(logout(kYouku).success);
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kYouku));
    EXPECT_EQ(stored("0_name"), "");
    EXPECT_EQ(secret("refresh_token"), "");
    EXPECT_EQ(secret("access_token"), "AT-secret-token");
    EXPECT_EQ(server_.requests().size(), sent) << "a logout sends nothing";

    // Nothing left to restore.
    restart();
    const auto restored = activate();
    EXPECT_FALSE(restored[kYouku].attempted);
    EXPECT_FALSE(restored[kKovra].attempted);
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kYouku));
    EXPECT_EQ(server_.requests().size(), sent);
}

// Fields: the second token answer, the expected binding, the access token kept afterwards, and a
// message fragment.
struct RefreshCase {
    const char* name;
    FakeAnswer token;
    bool bound;
    const char* accessToken;  // kept afterwards
    const char* cause;        // part of the restore's message
};

class ActivationRefresh : public AccountTest, public ::testing::WithParamInterface<RefreshCase> {};

// The one-shot answer is queued before c.token, so the first activation binds with it and the
// second meets c.token. Setting http_timeout to 1 makes the hang case fail within a second, which
// is why "within 1 s" is its message.
TEST_P(ActivationRefresh, RestoresOrDropsTheYoukuBinding) {
    const RefreshCase& c = GetParam();
    keepSecret("refresh_token", "RT1");
    keepSecret("access_token", "AT-old");
    // Bound by an earlier activation, then this one.
    server_.answerOnce(kToken, FakeAnswer::json(R"({"access_token":"AT1","refresh_token":"RT1"})"));
    server_.answer(kToken, c.token);
    ASSERT_TRUE(activate()[kYouku].bound);
    server_.clearRequests();
    settings_.setInteger(1, "http_timeout");

    const auto restored = activate();
    EXPECT_TRUE(restored[kYouku].attempted);
    EXPECT_EQ(restored[kYouku].bound, c.bound);
    EXPECT_NE(restored[kYouku].message.toStdString().find(c.cause), std::string::npos)
        << restored[kYouku].message.toStdString();
    EXPECT_EQ(manager_->hasLoginedByPlatform(kYouku), c.bound);
    // A failed refresh leaves an empty access token, not "AT-old" or "AT1".
    EXPECT_EQ(secret("access_token"), c.accessToken);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kToken);
    EXPECT_EQ(requests[0].field("grant_type"), "refresh_token");
    // The first refresh answered "RT1" again, so the kept refresh token is still "RT1" for the
    // second.
    EXPECT_EQ(requests[0].field("refresh_token"), "RT1");
    EXPECT_EQ(requests[0].field("client_id"), "c3d9e07a5b21f864");
    EXPECT_EQ(requests[0].field("client_secret"), "5ff50fa369b2250c59a7ab260962dfb9");
}

// NewTokens expects cause "", and find("") returns 0, so any message passes for it.
INSTANTIATE_TEST_SUITE_P(
    Answers, ActivationRefresh,
    ::testing::Values(
        RefreshCase{"NewTokens",
                    FakeAnswer::json(R"({"access_token":"AT2","refresh_token":"RT2"})"), true,
                    "AT2", ""},
        RefreshCase{
            "Refused",
            FakeAnswer::json(R"({"error":{"code":1009,"description":"refresh token expired"}})",
                             400),
            false, "", "refresh token expired"},
        RefreshCase{"NoAnswer", FakeAnswer::hang(), false, "", "within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// The code travels as the "code" field. A later refused code both unbinds and clears the access
// token that the earlier success kept.
TEST_F(AccountTest, YoukuLoginKeepsTheNameAndTheTokens) {
    const Feedback feedback = login(kYouku, "ABC");
    EXPECT_TRUE(feedback.success) << feedback.message;
    EXPECT_TRUE(manager_->hasLoginedByPlatform(kYouku));
    EXPECT_EQ(manager_->accountName(kYouku).toStdString(), "优酷用户");
    EXPECT_EQ(secret("access_token"), "AT-secret-token");
    EXPECT_EQ(secret("refresh_token"), "RT-secret-token");
    const auto tokens = server_.requestsTo(kToken);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].field("code"), "ABC");
    EXPECT_EQ(tokens[0].field("redirect_uri"), "http://open.example.net/");

    server_.answer(kToken, FakeAnswer::json(R"({"error":"invalid_grant"})", 400));
    const Feedback refused = login(kYouku, "OLD");
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.message.find("invalid_grant"), std::string::npos) << refused.message;
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kYouku));
    EXPECT_EQ(secret("access_token"), "");
}

// Registration posts the same five fields to kRegister and nothing else. It neither binds Kovra
// nor keeps a name. A status of 0 returns the info text as the message.
TEST_F(AccountTest, RegistrationSendsTheFiveFieldsAndDoesNotLogIn) {
    server_.answer(kRegister, FakeAnswer::json(R"({"status":1,"info":"注册成功"})"));
    auto feedbacks = wait([&](MyAccountManager::Feedback done) {
        manager_->registerRequest("bob", "pw-1", std::move(done));
    });
    ASSERT_EQ(feedbacks.size(), 1u);
    EXPECT_TRUE(feedbacks[0].success) << feedbacks[0].message;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kRegister);
    EXPECT_EQ(requests[0].form, accountFields("bob", "pw-1"));
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
    EXPECT_EQ(stored("1_name"), "");

    server_.answer(kRegister, FakeAnswer::json(R"({"status":0,"info":"用户名已存在"})"));
    feedbacks = wait([&](MyAccountManager::Feedback done) {
        manager_->registerRequest("bob", "pw-1", std::move(done));
    });
    ASSERT_EQ(feedbacks.size(), 1u);
    EXPECT_FALSE(feedbacks[0].success);
    EXPECT_EQ(feedbacks[0].message, "用户名已存在");
}

// synchronize flushes settings to disk so the raw file can be scanned. Finding "alice" proves the
// file holds the login; no secret value may appear beside it. The secret file must then be
// readable and writable by its owner only.
TEST_F(AccountTest, SecretsNeverReachTheSettingsFile) {
    ASSERT_TRUE(login(kKovra, "alice", "Pa55-kovra-secret").success);
    ASSERT_TRUE(login(kYouku, "ABC").success);
    settings_.synchronize();
    const std::string settingsBytes = test::readText(dir_ / "settings.ini");
    ASSERT_NE(settingsBytes.find("alice"), std::string::npos) << settingsBytes;
    for (const std::string secret :
         {"Pa55-kovra-secret", "ftp-secret-value", "AT-secret-token", "RT-secret-token"}) {
        EXPECT_EQ(settingsBytes.find(secret), std::string::npos) << secret << " in\n"
                                                                 << settingsBytes;
    }
    EXPECT_EQ(secrets_.backend(), SecretStore::Backend::File);
    const fs::path file = dir_ / "secrets.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The restore of Kovra from the kept name and password hangs on login, and a second
// initialPlatforms during it must not send another login. kLoginOk is installed so that any
// further login would succeed; the counts show none is sent. The logout wins: the restore ends
// unbound, and no FTP query follows.
TEST_F(AccountTest, ALogoutWhileALoginRunsWinsAndActivationsDoNotPileUp) {
    settings_.setInteger(1, "http_timeout");
    keepSecret("1_password", "pa55word");
    settings_.setString("alice", "1_name");
    server_.answer(kLogin, FakeAnswer::hang());
    std::optional<std::array<MyAccountManager::Restore, 2>> restored;
    manager_->initialPlatforms([&](const auto& r) { restored = r; });
    ASSERT_TRUE(test::spinUntil([&] { return !server_.requestsTo(kLogin).empty(); }));
    manager_->initialPlatforms();  // the window activated again meanwhile

    server_.answer(kLogin, kLoginOk);
    EXPECT_TRUE(logout(kKovra).success);
    ASSERT_TRUE(test::spinUntil([&] { return restored.has_value(); }));
    test::spinFor(100ms);
    EXPECT_FALSE(manager_->hasLoginedByPlatform(kKovra));
    EXPECT_EQ(stored("1_name"), "");
    EXPECT_EQ(secret("1_password"), "");
    EXPECT_EQ(server_.requestsTo(kLogin).size(), 1u);
    EXPECT_TRUE(server_.requestsTo(kFtp).empty());
}

}  // namespace
}  // namespace trevalo
