/*
 * The account screen, with one AccountView panel per platform code. Each panel calls back into
 * toRegister, toBindAccount and toUnbindAccount. Binding with kKovraTV opens one shared login
 * dialog, and binding with kYouku pushes the authorisation screen. Unbinding saves the code in
 * unbindCode_ while the confirmation is open, and alertViewClickedButtonAtIndex uses it up. The
 * panels refresh on the manager's bindingChanged, on viewWillAppear, and when the login dialog is
 * destroyed.
 */
#include "MyAccountController.h"

#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "AccountView.h"
#include "CustomNavigationController.h"
#include "Log.h"
#include "LoginController.h"
#include "MyAccountManager.h"
#include "RegisterViewController.h"
#include "ServiceConfig.h"
#include "YoukuAuthorizeController.h"

namespace trevalo {
namespace {
constexpr const char* kTag = "account";
}  // namespace

MyAccountController::MyAccountController(AccountScreenServices services, QWidget* parent)
    : BaseViewController(parent), services_(services.resolved()) {
    setTitle(QStringLiteral("我的账号"));
    setObjectName(QStringLiteral("myAccount"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#myAccount { background: rgb(240,240,240); }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(1);
    // panels_ is indexed by the code itself, so each code must fall in 0..1 to fit the two slots.
    // accountView checks the same range. The loop order sets the panels' order from top to bottom.
    for (int code : {MyAccountManager::kYouku, MyAccountManager::kKovraTV}) {
        auto* panel = new AccountView(*this, *services_.manager, this);
        panel->initialByPlatform(code);
        panel->setFixedHeight(kPanelHeight);
        layout->addWidget(panel);
        panels_[code] = panel;
    }
    layout->addStretch(1);
    // A login, a restore or a logout elsewhere shows at once.
    connect(services_.manager, &MyAccountManager::bindingChanged, this,
            [this](int, bool) { refreshPanels(); });
}

// The base destructor deletes children after this body runs. Without the disconnect, the dialog's
// destroyed signal would call refreshPanels on a screen whose own part is already gone.
MyAccountController::~MyAccountController() {
    // The dialog goes with the screen: no panel to refresh then.
    if (login_ != nullptr) disconnect(login_, nullptr, this, nullptr);
}

void MyAccountController::viewWillAppear() {
    refreshPanels();
}

void MyAccountController::refreshPanels() {
    for (AccountView* panel : panels_) panel->getNewState();
}

AccountView* MyAccountController::accountView(int code) const {
    // Any code outside 0..1, such as -1 or 2, gives null. The unbind answer depends on this.
    if (code < 0 || code >= static_cast<int>(panels_.size())) return nullptr;
    return panels_[code];
}

LoginController* MyAccountController::loginController() const {
    // Becomes null once the closed dialog has deleted itself.
    return login_.data();
}

void MyAccountController::toRegister(int code) {
    if (code == MyAccountManager::kYouku) {
        // The sign-up address comes from a fresh ServiceConfig on each call, and it opens outside
        // the screen stack.
        services_.openUrl(QUrl(ServiceConfig(*services_.settings).youkuSignupAddress()));
        return;
    }
    if (code != MyAccountManager::kKovraTV) return;
    CustomNavigationController* nav = navigationController();
    // Off a navigation, the request is only logged and nothing is shown.
    if (nav == nullptr) {
        logLine(kTag, "the registration screen needs the account screen on a navigation");
        return;
    }
    nav->pushViewController(new RegisterViewController(services_));
}

void MyAccountController::toBindAccount(int code) {
    if (code == MyAccountManager::kKovraTV) {
        // Only one dialog at a time: a repeated call raises the open one. After it closes and
        // deletes itself, the QPointer is null and the next call builds a new one.
        if (login_ == nullptr) {
            login_ = new LoginController(services_, this);
            login_->setIPlatform(code);
            // Back from the dialog: the panels show what it did.
            connect(login_, &QObject::destroyed, this, [this] { refreshPanels(); });
        }
        login_->show();
        login_->raise();
        login_->activateWindow();
        return;
    }
    if (code != MyAccountManager::kYouku) return;
    CustomNavigationController* nav = navigationController();
    if (nav == nullptr) {
        logLine(kTag, "the Youku authorisation page needs the account screen on a navigation");
        return;
    }
    nav->pushViewController(new YoukuAuthorizeController(services_));
}

QMessageBox* MyAccountController::toUnbindAccount(int code) {
    // Kept until the answer arrives. A second call before then overwrites it.
    unbindCode_ = code;
    return showCustomDialog(kUnbindTitle, kUnbindQuestion.arg(MyAccountManager::platformName(code)),
                            kCancelText, kUnbindNowText);
}

void MyAccountController::alertViewClickedButtonAtIndex(int index) {
    BaseViewController::alertViewClickedButtonAtIndex(index);
    // Cleared before anything else, so a later alert, such as the failure alert below, finds -1
    // and does nothing.
    const int code = unbindCode_;
    unbindCode_ = -1;
    if (index != 1 || accountView(code) == nullptr) return;
    QPointer<MyAccountController> self(this);
    // The panel below switches to unbound at once, before this answer. It stays unbound even when
    // the callback reports that erasing failed.
    services_.manager->logoutByPlatform(code, [self](bool erased, const QString& why) {
        if (!erased && self) self->showAlertView(kForgetFailedText + why);
    });
    accountView(code)->onChangeState(false);
}

}  // namespace trevalo
