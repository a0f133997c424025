// The account screen "我的账号": the Youku panel on top, the KovraTV panel
// below it. Binds (the KovraTV login dialog, the Youku authorisation page),
// unbinds after a confirmation, and leads to registration (the KovraTV
// registration screen, Youku's sign-up page in the browser).
#pragma once

#include <QPointer>
#include <QString>
#include <array>

#include "AccountScreenServices.h"
#include "BaseViewController.h"

class QMessageBox;

namespace trevalo {

class AccountView;
class LoginController;

class MyAccountController : public BaseViewController {
    Q_OBJECT

  public:
    static constexpr int kPanelHeight = 70;
    static inline const QString kUnbindTitle = QStringLiteral("提示");
    static inline const QString kUnbindQuestion = QStringLiteral("解除%1账号绑定?");
    static inline const QString kCancelText = QStringLiteral("取消");
    static inline const QString kUnbindNowText = QStringLiteral("立即解除");
    static inline const QString kForgetFailedText =
        QStringLiteral("账号已解除绑定，但保存的登录信息未能清除: ");

    // Main thread. Empty parts of `services` are the application's own. The
    // navigation controller the screen is pushed onto (or the parent) owns
    // it.
    explicit MyAccountController(AccountScreenServices services = {}, QWidget* parent = nullptr);
    ~MyAccountController() override;

    // Main thread; called by the navigation controller each time the screen
    // becomes the top screen. Each panel reads its binding again.
    void viewWillAppear() override;

    // Main thread; called by the panels. Code 1 pushes the registration
    // screen; code 0 opens Youku's sign-up page in the browser.
    void toRegister(int code);
    // Main thread; called by the panels. Code 1 opens the login dialog; code
    // 0 pushes the Youku authorisation page.
    void toBindAccount(int code);
    // Main thread; called by the panels. Asks whether to unbind `code`; only
    // "立即解除" logs it out. The screen owns the returned dialog.
    QMessageBox* toUnbindAccount(int code);

    // Main thread. The panel of `code` (owned by the screen), or null.
    AccountView* accountView(int code) const;
    // Main thread. The open login dialog (owned by the screen), or null.
    LoginController* loginController() const;
    const AccountScreenServices& services() const { return services_; }

  protected:
    // Main thread. The confirmation's answer: index 1 unbinds.
    void alertViewClickedButtonAtIndex(int index) override;

  private:
    void refreshPanels();

    AccountScreenServices services_;
    std::array<AccountView*, 2> panels_{};
    QPointer<LoginController> login_;
    int unbindCode_ = -1;  // the code the open confirmation asks about
};

}  // namespace trevalo
