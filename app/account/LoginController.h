// The KovraTV login dialog: the platform's icon, the caption "%@授权登录",
// the account and password fields, "登录" and "取消". A window of its own
// over the account screen; it deletes itself when closed.
#pragma once

#include <QString>

#include "AccountScreenServices.h"
#include "BaseViewController.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace trevalo {

class ActivityIndicatorView;
class ToastView;

class LoginController : public BaseViewController {
    Q_OBJECT

  public:
    static constexpr int kCloseDelayMs = 2000;
    static inline const QString kSuccessText = QStringLiteral("登录成功");
    static inline const QString kFailedText = QStringLiteral("登录失败");

    // Main thread. Empty parts of `services` are the application's own.
    // `parent` (the account screen) owns the dialog until it closes.
    explicit LoginController(AccountScreenServices services, QWidget* parent = nullptr);
    ~LoginController() override;

    // Main thread. The platform logged in; shows its icon and caption.
    int iPlatform() const { return iPlatform_; }
    void setIPlatform(int code);

    // Main thread. False after showing the first rule the input breaks:
    // empty fields, white space, no network.
    bool checkInputValid(const QString& account, const QString& password);
    // Main thread; the "登录" button. Logs in with the fields while the
    // dialog is busy; success closes the dialog kCloseDelayMs later, a
    // failure shows why.
    void loginAction();
    // Main thread; "取消", Escape, and the success. Closes the dialog.
    void cancelAction();
    // Main thread; the return key in `field`: the account field passes on
    // to the password field, the password field gives the focus up.
    void inputDone(QLineEdit* field);

    // Main thread. The dialog's parts (owned by it), for tests.
    QLineEdit* accountField() const { return account_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* iconView() const { return icon_; }
    QLabel* captionLabel() const { return caption_; }
    ActivityIndicatorView* indicatorView() const { return indicator_; }
    ToastView* toastView() const { return toast_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void loginAnswered(bool success, const QString& message);

    AccountScreenServices services_;
    int iPlatform_ = -1;
    QLabel* icon_;
    QLabel* caption_;
    QLineEdit* account_;
    QLineEdit* password_;
    QPushButton* loginButton_;
    QPushButton* cancelButton_;
    ActivityIndicatorView* indicator_;
    ToastView* toast_;
};

}  // namespace trevalo
