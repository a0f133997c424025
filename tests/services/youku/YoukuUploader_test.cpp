// The Youku client's token exchange, refresh and user name against a token
// server on loopback: the forms sent in order, the results, and failures
// that always reach the result block with their cause.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

using test::FakeAnswer;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Built on the first call and never deleted, so every fixture in this process shares one
// application.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "youku_client_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Records only the failure codes, so each case can check which failures also reach the delegate,
// besides the result block.
class Failures : public YoukuUploaderDelegate {
  public:
    void onFailure(const QVariantMap& failure) override {
        codes.push_back(failure.value("code").toInt());
    }
    std::vector<int> codes;
};

// One call of the result block.
struct Outcome {
    bool success = false;
    QVariantMap result;
};

class YoukuUploaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        settings_.setString(server_.base(), "youku_api");
        settings_.setString("open.example.net", "youku_web");
        youku_.setClientID("client-id", "client-secret");
        youku_.setDelegate(failures_);
    }

    // Collects every call of the result block. After the first, it spins 50 ms more so a second
    // call would show up as a size of 2.
    std::vector<Outcome> run(const std::function<void(YoukuUploader::Result)>& start) {
        std::vector<Outcome> outcomes;
        start([&](bool success, const QVariantMap& result) {
            outcomes.push_back({success, result});
        });
        EXPECT_TRUE(test::spinUntil([&] { return !outcomes.empty(); }));
        test::spinFor(std::chrono::milliseconds(50));
        return outcomes;
    }

    // Logs in with an empty username and password, so only the authorization code identifies the
    // user.
    std::vector<Outcome> login(const QString& code) {
        return run([&](YoukuUploader::Result done) {
            // The empty QStrings stand in for username and password, and they reach the token form
            // as empty fields.
            youku_.login(QString(), QString(), code, std::move(done));
        });
    }

    QCoreApplication* app_ = app();
    test::FakeHttpServer server_;
    test::TempDir dir_;
    SettingsStore settings_{dir_ / "settings.ini"};
    YoukuUploader youku_{settings_};
    std::shared_ptr<Failures> failures_ = std::make_shared<Failures>();
};

// The name request goes out only after the token answer, and it uses the new token. The result
// merges both answers.
TEST_F(YoukuUploaderTest, LoginExchangesTheCodeThenAsksForTheName) {
    server_.answer("/v2/oauth2/token",
                   FakeAnswer::json(R"({"access_token":"AT1","expires_in":3600,)"
                                    R"("refresh_token":"RT1","token_type":"bearer"})"));
    server_.answer("/v2/users/myinfo.json", FakeAnswer::json(R"({"id":9,"name":"优酷用户"})"));
    const auto outcomes = login("ABC");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].result.value("access_token").toString(), "AT1");
    EXPECT_EQ(outcomes[0].result.value("refresh_token").toString(), "RT1");
    EXPECT_EQ(outcomes[0].result.value("youku_name").toString(), "优酷用户");
    EXPECT_EQ(youku_.access_token(), "AT1");
    EXPECT_EQ(youku_.expires_in(), 3600);
    EXPECT_EQ(youku_.token_type(), "bearer");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v2/oauth2/token");
    // The exact form, in order. redirect_uri is built from youku_web with a trailing slash.
    EXPECT_EQ(requests[0].form, (Fields{{"client_id", "client-id"},
                                        {"client_secret", "client-secret"},
                                        {"username", ""},
                                        {"password", ""},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", "http://open.example.net/"},
                                        {"code", "ABC"}}));
    EXPECT_EQ(requests[1].path, "/v2/users/myinfo.json");
    EXPECT_EQ(requests[1].form, (Fields{{"client_id", "client-id"}, {"access_token", "AT1"}}));
    EXPECT_TRUE(failures_->codes.empty());
}

TEST_F(YoukuUploaderTest, RefreshSendsTheRefreshGrantAndKeepsATokenTheServerKeeps) {
    // answerOnce lets the second refresh below get a different answer.
    server_.answerOnce("/v2/oauth2/token",
                       FakeAnswer::json(R"({"access_token":"AT2","refresh_token":"RT2"})"));
    auto outcomes =
        run([&](YoukuUploader::Result done) { youku_.refreshAccessToken("RT1", std::move(done)); });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].result.value("access_token").toString(), "AT2");
    EXPECT_EQ(outcomes[0].result.value("refresh_token").toString(), "RT2");
    EXPECT_FALSE(outcomes[0].result.contains("youku_name"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u) << "a refresh asks for no name";
    EXPECT_EQ(requests[0].form, (Fields{{"client_id", "client-id"},
                                        {"client_secret", "client-secret"},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", "RT1"}}));

    // This answer has no refresh token, yet the result reports RT2, the one the request sent.
    server_.answerOnce("/v2/oauth2/token", FakeAnswer::json(R"({"access_token":"AT3"})"));
    outcomes =
        run([&](YoukuUploader::Result done) { youku_.refreshAccessToken("RT2", std::move(done)); });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.value("refresh_token").toString(), "RT2");
}

struct FailureCase {
    const char* name;
    FakeAnswer token;
    FakeAnswer myinfo;
    // Compared exactly with the result's error_info.
    const char* info;   // "error_info"
    const char* cause;  // part of "error_desc"
    // The codes the delegate must receive, in order. Empty means the delegate hears nothing.
    std::vector<int> delegateCodes;
};

class YoukuFailure : public YoukuUploaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(YoukuFailure, EveryFailureReachesTheResultBlockOnceWithItsCause) {
    const FailureCase& c = GetParam();
    // A timeout of 1 makes the hanging name request fail quickly; the expected "within 1 s" text
    // comes from this value.
    settings_.setInteger(1, "http_timeout");
    server_.answer("/v2/oauth2/token", c.token);
    server_.answer("/v2/users/myinfo.json", c.myinfo);
    const auto outcomes = login("ABC");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].result.value("error_info").toString().toStdString(), c.info);
    const std::string desc = outcomes[0].result.value("error_desc").toString().toStdString();
    EXPECT_NE(desc.find(c.cause), std::string::npos) << desc;
    // The delegate only hears about empty, non-JSON or unreachable answers (1002 and 50002).
    // Server error objects and a missing token reach only the result block.
    EXPECT_EQ(failures_->codes, c.delegateCodes);
}

// A valid token answer for the cases that fail later, on the name request.
const FakeAnswer kTokens =
    FakeAnswer::json(R"({"access_token":"AT1","refresh_token":"RT1","expires_in":3600})");

// An error object gives its description and code, and error text gives "error: description". An
// empty or non-JSON body, a missing access token, a closed connection or an unanswered name
// request each fail with their own cause.
INSTANTIATE_TEST_SUITE_P(
    Answers, YoukuFailure,
    ::testing::Values(
        FailureCase{"ErrorObject",
                    FakeAnswer::json(R"({"error":{"code":1009,"type":"UnauthorizedException",)"
                                     R"("description":"Invalid authorization code"}})",
                                     400),
                    {},
                    "SystemException",
                    "Invalid authorization code (code 1009)",
                    {}},
        FailureCase{
            "ErrorText",
            FakeAnswer::json(R"({"error":"invalid_grant","error_description":"code expired"})",
                             400),
            {},
            "SystemException",
            "invalid_grant: code expired",
            {}},
        FailureCase{
            "EmptyAnswer", FakeAnswer::json(""), {}, "SystemException", "empty answer", {1002}},
        FailureCase{"NotJson",
                    FakeAnswer::json("<html>busy</html>", 503),
                    {},
                    "SystemException",
                    "not a JSON object",
                    {1002}},
        FailureCase{"NoAccessToken",
                    FakeAnswer::json(R"({"refresh_token":"RT"})"),
                    {},
                    "SystemException",
                    "no access token",
                    {}},
        FailureCase{"TokenHangUp", FakeAnswer::close(), {}, "ConnectException", "closed", {50002}},
        FailureCase{"NameNeverAnswered",
                    kTokens,
                    FakeAnswer::hang(),
                    "ConnectException",
                    "within 1 s",
                    {50002}},
        FailureCase{"NameRefused",
                    kTokens,
                    FakeAnswer::json(R"({"error":{"code":1001,"description":"bad token"}})"),
                    "SystemException",
                    "bad token",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancels from inside start, once the token request has reached the server. The result block then
// gets ConnectException with "cancelled", and the delegate gets 50002.
TEST_F(YoukuUploaderTest, CancelEndsTheRequestInFlightAsAConnectionFailure) {
    server_.answer("/v2/oauth2/token", FakeAnswer::hang());
    const auto outcomes = run([&](YoukuUploader::Result done) {
        youku_.refreshAccessToken("RT", std::move(done));
        ASSERT_TRUE(test::spinUntil([&] { return !server_.requests().empty(); }));
        youku_.cancel();
    });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].result.value("error_info").toString(), "ConnectException");
    EXPECT_EQ(outcomes[0].result.value("error_desc").toString(), "cancelled");
    EXPECT_EQ(failures_->codes, std::vector<int>{50002});
}

}  // namespace
}  // namespace trevalo
