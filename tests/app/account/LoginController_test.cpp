// The KovraTV login dialog: the input checks in their order before any
// request, the busy state, the failure alerts, and the close after success.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "AccountInput.h"
#include "AccountScreensFixture.h"
#include "AccountView.h"
#include "ActivityIndicatorView.h"
#include "LoginController.h"
#include "ToastView.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// Each test starts with the KovraTV login dialog open, reached as a user reaches it: by clicking
// the KovraTV panel's bind button on the account screen.
class LoginTest : public test::AccountScreensFixture {
  protected:
    void SetUp() override {
        AccountScreensFixture::SetUp();
        openAccountScreen();
        QTest::mouseClick(account_->accountView(MyAccountManager::kKovraTV)->bindButton(),
                          Qt::LeftButton);
        login_ = account_->loginController();
        ASSERT_NE(login_, nullptr);
        // Asserting in SetUp ends the test before its body when the dialog did not show.
        ASSERT_TRUE(login_->isVisible());
    }

    void type(const QString& account, const QString& password) {
        login_->accountField()->setText(account);
        login_->passwordField()->setText(password);
    }

    // Busy needs all three signs at once: the dialog and its login button disabled and the
    // indicator animating. Idle needs the opposite of all three, so a state restored only in part
    // fails both checks.
    bool busy() const {
        return !login_->isEnabled() && !login_->loginButton()->isEnabled() &&
               login_->indicatorView()->isAnimating();
    }
    bool idle() const {
        return login_->isEnabled() && login_->loginButton()->isEnabled() &&
               !login_->indicatorView()->isAnimating();
    }

    // A QPointer turns null once the dialog is deleted, which is what deleted() checks for.
    QPointer<LoginController> login_;
};

TEST_F(LoginTest, ShowsTheKovraTVIconAndCaption) {
    EXPECT_EQ(login_->iPlatform(), MyAccountManager::kKovraTV);
    EXPECT_EQ(login_->captionLabel()->text(), QStringLiteral("KovraTV授权登录"));
    EXPECT_FALSE(login_->iconView()->pixmap().isNull());
    type(QStringLiteral("alice"), QStringLiteral("secret"));
    screenshot(login_, "login.png");
}

TEST_F(LoginTest, InputChecksAlertInTheirOrderAndSendNothing) {
    struct Case {
        const char* account;
        const char* password;
        bool network;
        QString alert;
    };
    // The rows are ordered so that an earlier check must win over a later one. For example, "a b"
    // with an empty password and the network off still gets the empty-text alert. That shows the
    // empty check runs before the white-space and network checks.
    const Case cases[] = {
        {"", "pw", true, AccountInput::kEmptyText},
        {"alice", "", true, AccountInput::kEmptyText},
        {"a b", "", false, AccountInput::kEmptyText},  // empty before white space
        {"a b", "pw", true, AccountInput::kIllegalText},
        {"alice", "p\tw", false, AccountInput::kIllegalText},  // white space before network
        {"alice", "pw", false, AccountInput::kNoNetworkText},
    };
    // The same dialog serves every row. Each alert is answered with OK and must be gone before the
    // next click.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.password);
        network_ = c.network;
        type(QString::fromUtf8(c.account), QString::fromUtf8(c.password));
        QTest::mouseClick(login_->loginButton(), Qt::LeftButton);
        QMessageBox* box = test::openAlert(login_);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.alert);
        EXPECT_EQ(box->windowTitle(), QString());
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("OK"));
        // The dialog is idle while the alert shows, so a failed input check never enters the busy
        // state.
        EXPECT_TRUE(idle());
        test::answer(box, QStringLiteral("OK"));
        EXPECT_EQ(test::openAlert(login_), nullptr);
    }
    // The short spin lets any request a click might have queued reach the server before the test
    // checks that none arrived.
    test::spinFor(50ms);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LoginTest, AFailureEndsTheBusyStateWithAnAlertThatSaysWhy) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        QString alert;  // empty: the HTTP layer's reason, whatever it is
    };
    const Case cases[] = {
        {"refused", FakeAnswer::json(R"({"status":0,"info":"用户名或密码错误"})"),
         QStringLiteral("用户名或密码错误")},
        {"connection closed", FakeAnswer::close(), QString()},
    };
    // Each round replaces the server's login answer and clicks again in the same dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(test::kLoginPath, c.answer);
        type(QStringLiteral("alice"), QStringLiteral("wrong"));
        QTest::mouseClick(login_->loginButton(), Qt::LeftButton);
        // Busy is checked right after the click, before any events are spun, so the dialog must
        // turn busy at once.
        EXPECT_TRUE(busy());
        QMessageBox* box = waitForAlert(login_);
        ASSERT_NE(box, nullptr);
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(box->text(), c.alert);
        } else {
            EXPECT_FALSE(box->text().trimmed().isEmpty());
            // For a closed connection the text must not be empty and must differ from the generic
            // failure text. It carries the HTTP layer's reason instead.
            EXPECT_NE(box->text(), LoginController::kFailedText);
        }
        EXPECT_TRUE(idle());
        test::answer(box, QStringLiteral("OK"));
        EXPECT_TRUE(login_->isVisible());
        // After a failure the dialog stays open and the platform stays unbound.
        EXPECT_FALSE(manager_.hasLoginedByPlatform(MyAccountManager::kKovraTV));
    }
    // No round of a failed login may go on to ask for the FTP server.
    EXPECT_TRUE(server_.requestsTo(test::kFtpPath).empty());
}

TEST_F(LoginTest, SuccessShowsTheToastAndClosesTheDialogLater) {
    type(QStringLiteral("alice"), QStringLiteral("pa55word"));
    QTest::mouseClick(login_->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(busy());
    ASSERT_TRUE(test::spinUntil([&] { return login_->toastView()->isVisible(); }));
    EXPECT_EQ(login_->toastView()->text(), LoginController::kSuccessText);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(login_->isVisible());  // the toast shows before the dialog goes
    const auto requests = server_.requestsTo(test::kLoginPath);
    ASSERT_EQ(requests.size(), 1u);
    // The recorded form must hold the five login fields in order, with the password sent as its
    // MD5 text.
    EXPECT_EQ(requests[0].form, test::accountFields("alice", "pa55word"));

    // The dialog closes some time after the toast. deleted() flushes deferred deletions, and the
    // wait allows up to ten seconds.
    ASSERT_TRUE(test::spinUntil([&] { return deleted(login_); }, 10s));
    // The account screen no longer hands out the deleted dialog.
    EXPECT_EQ(account_->loginController(), nullptr);
    AccountView* panel = account_->accountView(MyAccountManager::kKovraTV);
    // The KovraTV panel now shows the bound layer with the user name from the login answer.
    EXPECT_TRUE(panel->accountLayer()->isVisible());
    EXPECT_EQ(panel->nameLabel()->text(), QStringLiteral("alice"));
}

TEST_F(LoginTest, ReturnMovesOnFromTheAccountAndLeavesThePassword) {
    // Keyboard focus only lands in an active window, so the dialog is made active first.
    QApplication::setActiveWindow(login_);
    login_->accountField()->setFocus();
    ASSERT_TRUE(test::spinUntil([&] { return login_->accountField()->hasFocus(); }, 5s));
    QTest::keyClick(login_->accountField(), Qt::Key_Return);
    EXPECT_TRUE(login_->passwordField()->hasFocus());
    QTest::keyClick(login_->passwordField(), Qt::Key_Return);
    // Return in the password field takes focus off both fields. It sends no request.
    EXPECT_FALSE(login_->passwordField()->hasFocus());
    EXPECT_FALSE(login_->accountField()->hasFocus());
    EXPECT_TRUE(server_.requests().empty());
}

// Cancel deletes the dialog even with both fields filled, and binds nothing.
TEST_F(LoginTest, CancelClosesWithoutARequest) {
    type(QStringLiteral("alice"), QStringLiteral("pa55word"));
    QTest::mouseClick(login_->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return deleted(login_); }, 5s));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(manager_.hasLoginedByPlatform(MyAccountManager::kKovraTV));
}

}  // namespace
}  // namespace trevalo
