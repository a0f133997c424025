// The KovraTV registration screen: the checks in their order, the form it
// sends, the success that does not log in, and the failures that leave the
// form usable.
#include <QLineEdit>
#include <QPointer>

#include "AccountInput.h"
#include "AccountScreensFixture.h"
#include "AccountView.h"
#include "ActivityIndicatorView.h"
#include "RegisterViewController.h"
#include "ToastView.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// Fixture for the registration screen: SetUp opens the account screen and clicks the kKovraTV
// register link, so every test starts with the pushed RegisterViewController held in screen_.
class RegisterTest : public test::AccountScreensFixture {
  protected:
    // The ASSERT on the cast ends the test at once if the top controller is not a
    // RegisterViewController, because every test then dereferences screen_.
    void SetUp() override {
        AccountScreensFixture::SetUp();
        openAccountScreen();
        QTest::mouseClick(account_->accountView(MyAccountManager::kKovraTV)->registerLink(),
                          Qt::LeftButton);
        screen_ = qobject_cast<RegisterViewController*>(nav_->topViewController());
        ASSERT_NE(screen_, nullptr);
        EXPECT_EQ(nav_->titleLabel()->text(), QStringLiteral("KovraTV账号注册"));
    }

    // Sets the three fields with setText rather than simulated key presses. The arguments are
    // UTF-8, so a case may hold any text, including spaces.
    void type(const char* account, const char* password, const char* confirmation) {
        screen_->accountField()->setText(QString::fromUtf8(account));
        screen_->passwordField()->setText(QString::fromUtf8(password));
        screen_->confirmationField()->setText(QString::fromUtf8(confirmation));
    }

    // The form counts as usable only when all three hold: the screen is enabled, its button is
    // enabled and the spinner is stopped. A request still in flight makes at least one of them
    // false.
    bool usable() const {
        return screen_->isEnabled() && screen_->registerButton()->isEnabled() &&
               !screen_->indicatorView()->isAnimating();
    }

    // QPointer, so that once the controller is popped and deleted, deleted(screen_) sees it turn
    // null instead of following a dangling pointer.
    QPointer<RegisterViewController> screen_;
};

TEST_F(RegisterTest, ChecksAlertInTheirOrderAndSendNothing) {
    struct Case {
        const char* account;
        const char* password;
        const char* confirmation;
        bool network;
        QString alert;
    };
    // The order of the checks shows in which alert wins. "a b"/"p w"/"pw" has both white space and
    // a mismatch, and the mismatch is told. "a b"/""/"" with no network still gets the empty-field
    // text, so that check comes before the network check. Only "alice"/"pw"/"pw", which passes
    // every field check, reaches the network check.
    const Case cases[] = {
        {"", "pw", "other", true, AccountInput::kEmptyText},
        {"a b", "", "", false, AccountInput::kEmptyText},
        // A confirmation that differs is told before the white space.
        {"a b", "p w", "pw", true, AccountInput::kMismatchText},
        {"a b", "pw", "pw", true, AccountInput::kIllegalText},
        {"alice", "p w", "p w", false, AccountInput::kIllegalText},
        {"alice", "pw", "pw", false, AccountInput::kNoNetworkText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.password + "/" + c.confirmation);
        // Set before the click so that the network check sees this case's value. All cases reuse
        // the same screen.
        network_ = c.network;
        type(c.account, c.password, c.confirmation);
        QTest::mouseClick(screen_->registerButton(), Qt::LeftButton);
        // The alert is expected as soon as the click returns. The server failures further down
        // wait for theirs instead.
        QMessageBox* box = test::openAlert(screen_);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.alert);
        EXPECT_EQ(box->windowTitle(), QString());
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_TRUE(usable());
        // Dismissing each alert before the next case means only one alert is ever open.
        test::answer(box, QStringLiteral("OK"));
    }
    // Gives any request a case might have sent late 50 ms to reach the server before the emptiness
    // check.
    test::spinFor(50ms);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegisterTest, SuccessSendsTheFiveFieldsGoesBackAndDoesNotLogIn) {
    server_.answer(test::kRegisterPath, FakeAnswer::json(R"({"status":1,"info":"","data":""})"));
    type("newuser", "n3w-pass", "n3w-pass");
    screenshot(nav_.get(), "register.png");
    QTest::mouseClick(screen_->registerButton(), Qt::LeftButton);
    // Straight after the click, and before any answer, the whole screen is disabled and the
    // spinner runs.
    EXPECT_FALSE(screen_->isEnabled());
    EXPECT_FALSE(screen_->registerButton()->isEnabled());
    EXPECT_TRUE(screen_->indicatorView()->isAnimating());

    // When the toast appears, the screen is enabled again, but the button stays disabled and the
    // spinner keeps turning. No second registration can be sent before the screen pops.
    ASSERT_TRUE(test::spinUntil([&] { return screen_->toastView()->isVisible(); }));
    EXPECT_EQ(screen_->toastView()->text(), RegisterViewController::kSuccessText);
    EXPECT_TRUE(screen_->isEnabled());
    // Busy until it goes back.
    EXPECT_FALSE(screen_->registerButton()->isEnabled());
    EXPECT_TRUE(screen_->indicatorView()->isAnimating());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, test::kRegisterPath);
    // The expected form is built from the account and the password only, so the confirmation is
    // not sent.
    EXPECT_EQ(requests[0].form, test::accountFields("newuser", "n3w-pass"));

    // Waits up to 10 s for the controller to be popped and deleted, which turns screen_ null.
    ASSERT_TRUE(test::spinUntil([&] { return deleted(screen_); }, 10s));
    EXPECT_EQ(nav_->topViewController(), account_);
    // Still a single request, no login, no stored name under "1_name", and the login layer is
    // shown again: registering does not bind the account.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(manager_.hasLoginedByPlatform(MyAccountManager::kKovraTV));
    EXPECT_EQ(settings_.stringForKey("1_name"), "");
    EXPECT_TRUE(account_->accountView(MyAccountManager::kKovraTV)->loginLayer()->isVisible());
}

TEST_F(RegisterTest, AFailureShowsWhyAndLeavesTheFormUsable) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        QString alert;  // empty: the HTTP layer's reason, whatever it is
    };
    // A refusal with status 0 shows the server's info text as it is. A closed connection shows
    // whatever reason the HTTP layer gives.
    const Case cases[] = {
        {"refused", FakeAnswer::json(R"({"status":0,"info":"用户名已存在"})"),
         QStringLiteral("用户名已存在")},
        {"connection closed", FakeAnswer::close(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is replaced for each case. The same screen is reused because a failure leaves
        // it on top.
        server_.answer(test::kRegisterPath, c.answer);
        type("taken", "pw", "pw");
        QTest::mouseClick(screen_->registerButton(), Qt::LeftButton);
        QMessageBox* box = waitForAlert(screen_);
        ASSERT_NE(box, nullptr);
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(box->text(), c.alert);
        } else {
            // The text must be non-blank and must differ from kFailedText, so the transport's own
            // reason is what reaches the user.
            EXPECT_FALSE(box->text().trimmed().isEmpty());
            EXPECT_NE(box->text(), RegisterViewController::kFailedText);
        }
        EXPECT_TRUE(usable());
        EXPECT_FALSE(screen_->toastView()->isVisible());
        test::answer(box, QStringLiteral("OK"));
        EXPECT_EQ(nav_->topViewController(), screen_.data());
    }
    // Neither failure is followed by a request to the login path.
    EXPECT_TRUE(server_.requestsTo(test::kLoginPath).empty());
}

}  // namespace
}  // namespace trevalo
