// The account screen: the panels unbound and bound, the unbind confirmation,
// and where binding and registering lead.
#include <QLabel>
#include <QPointer>

#include "AccountScreensFixture.h"
#include "AccountView.h"
#include "LoginController.h"
#include "RegisterViewController.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;

// Short names for the two platform codes used by every test here.
constexpr int kYouku = MyAccountManager::kYouku;
constexpr int kKovra = MyAccountManager::kKovraTV;

class AccountScreenTest : public test::AccountScreensFixture {};

// Shows `bound` the way a user sees it: one layer only.
void expectPanel(AccountView* panel, bool bound, const QString& name) {
    EXPECT_EQ(panel->accountLayer()->isVisible(), bound);
    EXPECT_EQ(panel->loginLayer()->isVisible(), !bound);
    if (bound) {
        EXPECT_EQ(panel->nameLabel()->text(), name);
    }
}

TEST_F(AccountScreenTest, PanelsShowEachPlatformUnboundThenBound) {
    openAccountScreen();
    EXPECT_EQ(nav_->titleLabel()->text(), QStringLiteral("我的账号"));
    AccountView* youku = account_->accountView(kYouku);
    AccountView* kovra = account_->accountView(kKovra);
    ASSERT_TRUE(youku && kovra);
    // The Youku panel sits wholly above the KovraTV panel.
    EXPECT_LT(youku->geometry().bottom(), kovra->geometry().top());
    for (AccountView* panel : {youku, kovra}) {
        EXPECT_EQ(panel->height(), MyAccountController::kPanelHeight);
        EXPECT_EQ(panel->width(), account_->width());
        EXPECT_EQ(panel->registerLink()->text(), QStringLiteral("去注册"));
        EXPECT_TRUE(panel->registerLink()->font().underline());
        expectPanel(panel, false, {});
    }
    EXPECT_EQ(youku->bindButton()->text(), QStringLiteral("绑定优酷网账号"));
    EXPECT_EQ(kovra->bindButton()->text(), QStringLiteral("绑定KovraTV账号"));
    EXPECT_EQ(youku->prefixLabel()->text(), QStringLiteral("优酷网账号: "));
    EXPECT_EQ(kovra->prefixLabel()->text(), QStringLiteral("KovraTV账号: "));
    // Opening the screen sends no request.
    EXPECT_TRUE(server_.requests().empty());
    screenshot(nav_.get(), "account_unbound.png");

    // Both platforms are bound through the manager behind the open screen, using the fixture's
    // canned token, user-info and login answers.
    bind(kYouku);
    bind(kKovra);
    // What the screen reads each time it is shown.
    account_->viewWillAppear();
    // The Youku name comes from the user-info answer's "name", and the KovraTV name from the login
    // answer's "user_name".
    expectPanel(youku, true, QStringLiteral("优酷用户"));
    expectPanel(kovra, true, QStringLiteral("alice"));
    screenshot(nav_.get(), "account_bound.png");
}

TEST_F(AccountScreenTest, OnlyTheConfirmationUnbindsAndNothingIsSent) {
    // Binding before the screen opens makes the panel start bound. Clearing the requests
    // afterwards leaves only what the unbind steps send.
    bind(kKovra);
    openAccountScreen();
    AccountView* kovra = account_->accountView(kKovra);
    expectPanel(kovra, true, QStringLiteral("alice"));
    server_.clearRequests();

    struct Step {
        QString button;
        bool boundAfter;
    };
    // Cancel runs first and must leave the binding. Then "unbind now" removes it on the same
    // panel.
    for (const Step& step : {Step{MyAccountController::kCancelText, true},
                             Step{MyAccountController::kUnbindNowText, false}}) {
        SCOPED_TRACE(step.button.toStdString());
        QTest::mouseClick(kovra->unbindButton(), Qt::LeftButton);
        QMessageBox* box = test::openAlert(account_);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), MyAccountController::kUnbindTitle);
        EXPECT_EQ(box->informativeText(), QStringLiteral("解除KovraTV账号绑定?"));
        ASSERT_NE(test::alertButton(box, MyAccountController::kCancelText), nullptr);
        ASSERT_NE(test::alertButton(box, MyAccountController::kUnbindNowText), nullptr);
        test::answer(box, step.button);
        EXPECT_EQ(manager_.hasLoginedByPlatform(kKovra), step.boundAfter);
        expectPanel(kovra, step.boundAfter, QStringLiteral("alice"));
    }
    // The spin lets anything the unbind queued run before the settings, alerts and requests are
    // checked.
    test::spinFor(50ms);
    EXPECT_EQ(settings_.stringForKey("1_name"), "");
    EXPECT_EQ(test::openAlert(account_), nullptr);  // the secrets were forgotten
    EXPECT_TRUE(server_.requests().empty());
    // Youku was never bound in this test.
    EXPECT_TRUE(manager_.hasLoginedByPlatform(kYouku) == false);
}

TEST_F(AccountScreenTest, RegisterAndBindLeadToTheirScreens) {
    openAccountScreen();
    // The Youku register link goes to the opener with the signup host from the settings. Nothing
    // is pushed, so the depth stays one.
    QTest::mouseClick(account_->accountView(kYouku)->registerLink(), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].toString(), QStringLiteral("http://signup.example.net/user_signup/"));
    EXPECT_EQ(nav_->depth(), 1);

    // The KovraTV register link instead pushes the registration screen, and back returns to the
    // account screen.
    QTest::mouseClick(account_->accountView(kKovra)->registerLink(), Qt::LeftButton);
    EXPECT_NE(qobject_cast<RegisterViewController*>(nav_->topViewController()), nullptr);
    QTest::mouseClick(nav_->backButton(), Qt::LeftButton);
    EXPECT_EQ(nav_->topViewController(), account_);

    // Binding KovraTV opens the login dialog as a window of its own rather than a pushed screen.
    QTest::mouseClick(account_->accountView(kKovra)->bindButton(), Qt::LeftButton);
    QPointer<LoginController> login = account_->loginController();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(login->isWindow());
    EXPECT_EQ(login->iPlatform(), kKovra);
    // Asked again, the screen shows the same dialog.
    account_->toBindAccount(kKovra);
    // Asking to bind again returns the dialog already open instead of making a second one.
    EXPECT_EQ(account_->loginController(), login.data());
    EXPECT_EQ(nav_->depth(), 1);
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace trevalo
