// The update check against a platform API on loopback: the answer rules in
// order, the build number as a number or as text, the forced flag, and the
// answers that give no update at all.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <string>

#include "FakeHttpServer.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "UpdateUtil.h"

namespace trevalo {
namespace {

using test::FakeAnswer;
using Kind = UpdateUtil::Outcome::Kind;

// The only path the fake platform answers. Each case expects exactly one GET to it.
const std::string kVersion = "/index.php/Data/pushversion/type/2";

// Splices the build number in raw, so passing "\"12\"" makes it a JSON string rather than a
// number. The force flag is spliced as an integer. The other fields are fixed, and the Update
// cases expect them back in message and downloadUrl.
FakeAnswer announce(const std::string& code, int force) {
    return FakeAnswer::json(R"({"status":1,"info":"","data":{"version_code_int":)" + code +
                            R"(,"version_num_str":"2.1.0","version_changelog":"更快的录制",)"
                            R"("version_updatetime":"2026-12-01","version_downloadurl":)"
                            R"("https://kovratv.example/trevalo.deb","version_force_update":)" +
                            std::to_string(force) + "}}");
}

struct Case {
    const char* name;
    FakeAnswer answer;
    Kind kind;
    bool forced;
};

class UpdateUtilTest : public ::testing::TestWithParam<Case> {
  protected:
    // Reuses the process-wide application if an earlier test made one. argc and argv are static
    // because QCoreApplication needs them to stay valid for its whole lifetime.
    QCoreApplication* app_ = [] {
        static int argc = 1;
        static char name[] = "usage_update_test";
        static char* argv[] = {name, nullptr};
        return QCoreApplication::instance() ? QCoreApplication::instance()
                                            : new QCoreApplication(argc, argv);
    }();
    test::FakeHttpServer server_;
    test::TempDir dir_;
    // Declared after dir_, so the temporary directory exists before the store is built inside it.
    SettingsStore settings_{dir_ / "settings.ini"};
};

TEST_P(UpdateUtilTest, ReadsTheAnswer) {
    const Case& c = GetParam();
    // Points the checker at the loopback server before check runs, so the one request reaches the
    // fake.
    settings_.setString(server_.hostPort(), "platform_host");
    server_.answer(kVersion, c.answer);
    UpdateUtil util(settings_);
    std::optional<UpdateUtil::Outcome> outcome;
    // The running build is 11. The callback may arrive later from the event loop, so the test
    // spins until it has an outcome.
    util.check(11, [&](const UpdateUtil::Outcome& o) { outcome = o; });
    ASSERT_TRUE(test::spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, c.kind) << outcome->why.toStdString();
    ASSERT_EQ(server_.requestsTo(kVersion).size(), 1u);
    EXPECT_EQ(server_.requestsTo(kVersion)[0].method, "GET");
    // Only an update carries a message: version text, changelog and update time joined by
    // newlines.
    if (c.kind == Kind::Update) {
        EXPECT_EQ(outcome->message, "2.1.0\n更快的录制\n2026-12-01");
        EXPECT_EQ(outcome->downloadUrl, "https://kovratv.example/trevalo.deb");
        EXPECT_EQ(outcome->forced, c.forced);
    } else {
        EXPECT_TRUE(outcome->message.isEmpty());
    }
}

// A force value of 4 gives a forced update, while 3 and 0 give an optional one. A same or older
// build is up to date whatever the flag. A status-0 refusal also counts as up to date, but a
// non-object, an empty data object or an HTTP 500 page fail.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateUtilTest,
    ::testing::Values(
        Case{"SameBuild", announce("11", 4), Kind::UpToDate, false},
        Case{"OlderBuild", announce("10", 0), Kind::UpToDate, false},
        Case{"NewerOptional", announce("12", 3), Kind::Update, false},
        Case{"NewerForced", announce("12", 4), Kind::Update, true},
        Case{"NewerAsText", announce("\"12\"", 0), Kind::Update, false},
        Case{"SameAsText", announce("\"11\"", 0), Kind::UpToDate, false},
        Case{"Refused", FakeAnswer::json(R"({"status":0,"info":"维护中"})"), Kind::UpToDate, false},
        Case{"NotAnObject", FakeAnswer::json("[1,2]"), Kind::Failed, false},
        Case{"EmptyData", FakeAnswer::json(R"({"status":1,"data":{}})"), Kind::Failed, false},
        Case{"ServerError", FakeAnswer::json("<html>oops</html>", 500), Kind::Failed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs outside the fixture, so it creates the application itself when none exists yet.
TEST(UpdateUtilDead, NoServerIsAFailureThatSaysWhy) {
    static int argc = 1;
    static char name[] = "usage_update_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    // The test relies on nothing answering at this loopback address, so the check has to end as
    // Failed with a non-empty reason.
    settings.setString("127.0.0.1:9", "platform_host");
    UpdateUtil util(settings);
    std::optional<UpdateUtil::Outcome> outcome;
    util.check(11, [&](const UpdateUtil::Outcome& o) { outcome = o; });
    ASSERT_TRUE(test::spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, Kind::Failed);
    EXPECT_FALSE(outcome->why.isEmpty());
}

}  // namespace
}  // namespace trevalo
