// The KovraTV registration screen "KovraTV账号注册": account, password and
// its confirmation, and "注册". A registration does not log in; after
// "注册成功" the screen goes back to the account screen.
#pragma once

#include <QString>

#include "AccountScreenServices.h"
#include "BaseViewController.h"

class QLineEdit;
class QPushButton;

namespace trevalo {

class ActivityIndicatorView;
class ToastView;

class RegisterViewController : public BaseViewController {
    Q_OBJECT

  public:
    static constexpr int kBackDelayMs = 3000;
    static inline const QString kSuccessText = QStringLiteral("注册成功");
    static inline const QString kFailedText = QStringLiteral("注册失败");

    // Main thread. Empty parts of `services` are the application's own. The
    // navigation controller the screen is pushed onto owns it.
    explicit RegisterViewController(AccountScreenServices services, QWidget* parent = nullptr);
    ~RegisterViewController() override;

    // Main thread; the "注册" button. Sends the form if it is valid, while
    // the screen is busy.
    void registerAction();
    // Main thread. False after showing the first rule the fields break:
    // empty fields, a confirmation that differs, white space, no network.
    bool checkInputValid();
    // Main thread. POSTs "register" with the fields; the answer goes to
    // handleRegResult.
    void registerRequest();
    // Main thread; kBackDelayMs after the success. Ends the busy state and
    // goes back to the account screen.
    void registerSuccess();

    // Main thread. The screen's parts (owned by it), for tests.
    QLineEdit* accountField() const { return account_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmationField() const { return confirmation_; }
    QPushButton* registerButton() const { return registerButton_; }
    ActivityIndicatorView* indicatorView() const { return indicator_; }
    ToastView* toastView() const { return toast_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // `accepted`: "status" 1. Otherwise `why` is the server's "info" or why
    // the request failed.
    void handleRegResult(bool accepted, const QString& why);
    void endBusy();

    AccountScreenServices services_;
    QLineEdit* account_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QPushButton* registerButton_;
    ActivityIndicatorView* indicator_;
    ToastView* toast_;
};

}  // namespace trevalo
