// The platform's HTTP API against a server on loopback that records each
// request: the addresses and forms sent, the envelope read back, and
// failures that always end the request with their cause.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "PlatformApi.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using Outcome = PlatformReply::Outcome;

// A single QCoreApplication for the whole process, made on the first call and never deleted; argc
// and argv are static because Qt needs them to stay valid while the application exists.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "platform_api_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

class PlatformApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // Points the client at the fake server for this test.
        settings_.setString(server_.hostPort(), "platform_host");
    }

    // Sends one request and returns every completion it got.
    std::vector<PlatformReply> send(const std::function<void(PlatformApi::Completion)>& start) {
        std::vector<PlatformReply> replies;
        // Each completion must run on the application's thread, not on a network thread.
        start([&](const PlatformReply& reply) {
            EXPECT_EQ(QThread::currentThread(), app()->thread());
            replies.push_back(reply);
        });
        EXPECT_TRUE(test::spinUntil([&] { return !replies.empty(); }));
        // The extra spin keeps events flowing, so a second completion would show up as a second
        // reply.
        test::spinFor(50ms);  // a second completion would come now
        return replies;
    }

    std::vector<PlatformReply> post(const QString& endpoint, const PlatformApi::Form& fields,
                                    PlatformData data = PlatformData::Required) {
        return send([&](PlatformApi::Completion done) {
            api_.post(endpoint, fields, data, std::move(done));
        });
    }

    // Members are built in declaration order, so the application exists before server_ and api_
    // need its event loop.
    QCoreApplication* app_ = app();  // before the server
    test::FakeHttpServer server_;
    test::TempDir dir_;
    SettingsStore settings_{dir_ / "settings.ini"};
    // Declared after settings_, which it reads from, so the settings exist first.
    PlatformApi api_{settings_};
};

TEST_F(PlatformApiTest, PostsTheFieldsInOrderAsAUtf8FormToTheEndpoint) {
    server_.answer("/index.php/Data/login", FakeAnswer::json(R"({"status":1,"data":{"a":1}})"));
    // The values include non-ASCII text, an empty value and the characters that separate or escape
    // form fields, to check both order and encoding.
    const PlatformApi::Form fields{{"user_name", "张 三+1"},
                                   {"user_id", ""},
                                   {"user_pass", "a&b=c%d"},
                                   {"user_nickname", "~._-"},
                                   {"register_type", "0"}};
    const auto replies = post("login", fields);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].outcome, Outcome::Success);
    EXPECT_EQ(replies[0].data.toObject().value("a").toInt(), 1);

    EXPECT_EQ(api_.address("login").toStdString(),
              "http://" + server_.hostPort() + "/index.php/Data/login");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const test::FakeRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/index.php/Data/login");
    EXPECT_NE(request.header("content-type").find("application/x-www-form-urlencoded"),
              std::string::npos);
    // The server's decoded form must match the sent fields in the same order, including the empty
    // user_id.
    const std::vector<std::pair<std::string, std::string>> expected{{"user_name", "张 三+1"},
                                                                    {"user_id", ""},
                                                                    {"user_pass", "a&b=c%d"},
                                                                    {"user_nickname", "~._-"},
                                                                    {"register_type", "0"}};
    EXPECT_EQ(request.form, expected);
    // A space is %20 and a plus %2B, so no server reads a plus as a space.
    EXPECT_EQ(request.body,
              "user_name=%E5%BC%A0%20%E4%B8%89%2B1&user_id=&user_pass=a%26b%3Dc%25d"
              "&user_nickname=~._-&register_type=0");
}

TEST_F(PlatformApiTest, TheUpdateCheckIsAGet) {
    server_.answer("/index.php/Data/pushversion/type/2",
                   FakeAnswer::json(R"({"status":1,"data":{"version":"2.0"}})"));
    const auto replies = send([&](PlatformApi::Completion done) {
        api_.get("pushversion/type/2", PlatformData::Required, std::move(done));
    });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // A GET carries its parameters in the path, so the body stays empty.
    EXPECT_TRUE(requests[0].body.empty());
}

struct EnvelopeCase {
    const char* name;
    int httpStatus;
    const char* body;
    PlatformData data;
    Outcome outcome;
    const char* message;  // the exact "info", or a part of the failure's text
};

class Envelope : public PlatformApiTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(Envelope, ExactlyTheNumberOneSucceedsAndEveryOtherAnswerEndsWithAMessage) {
    const EnvelopeCase& c = GetParam();
    server_.answer("/index.php/Data/GetFTPServer", FakeAnswer::json(c.body, c.httpStatus));
    const auto replies = post("GetFTPServer", {{"user_id", "7"}}, c.data);
    ASSERT_EQ(replies.size(), 1u) << "exactly one completion";
    EXPECT_EQ(replies[0].outcome, c.outcome) << replies[0].message.toStdString();
    const std::string message = replies[0].message.toStdString();
    // A refusal keeps the server's info exactly; with no info, a stock text is used instead.
    if (c.outcome == Outcome::Refused) {
        if (std::string(c.message).empty()) {
            EXPECT_NE(message.find("without a reason"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    } else {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

constexpr PlatformData kRequired = PlatformData::Required;
constexpr PlatformData kOptional = PlatformData::Optional;

INSTANTIATE_TEST_SUITE_P(
    Answers, Envelope,
    ::testing::Values(
        EnvelopeCase{"Success", 200, R"({"status":1,"info":"","data":{"x":"y"}})", kRequired,
                     Outcome::Success, ""},
        EnvelopeCase{"SuccessAsOnePointZero", 200, R"({"status":1.0,"data":[1]})", kRequired,
                     Outcome::Success, ""},
        EnvelopeCase{"RefusedWithInfo", 200, R"({"status":0,"info":"用户名或密码错误"})", kRequired,
                     Outcome::Refused, "用户名或密码错误"},
        EnvelopeCase{"StatusAsTextIsNotSuccess", 200, R"({"status":"1","info":"bad","data":{}})",
                     kRequired, Outcome::Refused, "bad"},
        EnvelopeCase{"StatusTwo", 200, R"({"status":2,"info":"busy"})", kRequired, Outcome::Refused,
                     "busy"},
        EnvelopeCase{"RefusedWithoutInfo", 200, R"({"status":0})", kRequired, Outcome::Refused, ""},
        EnvelopeCase{"RefusedByAnErrorPage", 500, R"({"status":0,"info":"维护中"})", kRequired,
                     Outcome::Refused, "维护中"},
        EnvelopeCase{"RefusedWithBadRequest", 400, R"({"status":0,"info":"参数错误"})", kRequired,
                     Outcome::Refused, "参数错误"},
        EnvelopeCase{"NotJson", 200, "<html>maintenance</html>", kRequired, Outcome::Failed,
                     "not a JSON object"},
        EnvelopeCase{"NotJsonErrorPage", 502, "<html>bad gateway</html>", kRequired,
                     Outcome::Failed, "HTTP 502"},
        EnvelopeCase{"JsonArray", 200, R"([{"status":1}])", kRequired, Outcome::Failed,
                     "not a JSON object"},
        EnvelopeCase{"EmptyBody", 200, "", kRequired, Outcome::Failed, "not a JSON object"},
        EnvelopeCase{"NoData", 200, R"({"status":1})", kRequired, Outcome::Failed,
                     "sent no \"data\""},
        EnvelopeCase{"NullData", 200, R"({"status":1,"data":null})", kRequired, Outcome::Failed,
                     "sent no \"data\""},
        EnvelopeCase{"EmptyTextData", 200, R"({"status":1,"data":""})", kRequired, Outcome::Failed,
                     "sent no \"data\""},
        EnvelopeCase{"EmptyObjectData", 200, R"({"status":1,"data":{}})", kRequired,
                     Outcome::Failed, "sent no \"data\""},
        EnvelopeCase{"EmptyArrayData", 200, R"({"status":1,"data":[]})", kRequired, Outcome::Failed,
                     "sent no \"data\""},
        EnvelopeCase{"NoDataNeeded", 200, R"({"status":1})", kOptional, Outcome::Success, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformApiTest, NoAnswerEndsTheRequestWithItsCause) {
    // A timeout of 1 makes the silent case fail fast, and the message must name the host and that
    // 1 s.
    settings_.setInteger(1, "http_timeout");
    struct Case {
        const char* name;
        FakeAnswer answer;
        std::string cause;
    };
    // Each case replaces the answer for the same path, and the loop checks that it still ends with
    // one failed completion.
    const Case cases[] = {
        {"silent server", FakeAnswer::hang(),
         "no answer from " + server_.hostPort() + " within 1 s"},
        {"hang-up", FakeAnswer::close(), "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer("/index.php/Data/login", c.answer);
        const auto replies = post("login", {{"user_name", "a"}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].outcome, Outcome::Failed);
        EXPECT_NE(replies[0].message.toStdString().find(c.cause), std::string::npos)
            << replies[0].message.toStdString();
    }

    // Nothing listens on the port any more.
    QTcpServer closed;
    // Listens on port 0 to get a free port, then closes it, so a connect to that port is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    settings_.setString("127.0.0.1:" + std::to_string(port), "platform_host");
    const auto replies = post("login", {{"user_name", "a"}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].outcome, Outcome::Failed);
    EXPECT_NE(replies[0].message.toStdString().find("refused"), std::string::npos)
        << replies[0].message.toStdString();
}

TEST_F(PlatformApiTest, ADestroyedClientRunsNoCompletion) {
    server_.answer("/index.php/Data/login", FakeAnswer::hang());
    bool called = false;
    {
        // The client lives only in this scope; the server never answers, so its request is still
        // pending when the client is destroyed.
        PlatformApi api(settings_);
        api.post("login", {{"user_name", "a"}}, kRequired,
                 [&](const PlatformReply&) { called = true; });
        // Waits until the request reached the server, so the destruction happens while the request
        // is in flight.
        ASSERT_TRUE(test::spinUntil([&] { return !server_.requests().empty(); }));
    }
    // Keeps the event loop running after the destruction, so a late completion would have a chance
    // to fire.
    test::spinFor(100ms);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace trevalo
