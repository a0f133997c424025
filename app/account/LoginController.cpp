/*
 * A modal dialog that closes and deletes itself, and logs in with an account and password for one
 * platform code. The constructor builds the fields, the buttons, a spinner and a toast, and wires
 * the return keys and the buttons. loginAction checks the fields through AccountInput, makes the
 * dialog busy and passes the credentials to the manager's loginByPlatForm. The answer reaches
 * loginAnswered through a callback that checks the dialog still exists. loginAnswered then shows
 * an alert, or shows a toast and closes the dialog kCloseDelayMs later. The code sent is
 * iPlatform_, which stays -1 until setIPlatform is called.
 */
#include "LoginController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "AccountInput.h"
#include "ActivityIndicatorView.h"
#include "MyAccountManager.h"
#include "PlatformIcons.h"
#include "ToastView.h"

namespace trevalo {
namespace {

constexpr int kIndicatorSide = 50;

}  // namespace

LoginController::LoginController(AccountScreenServices services, QWidget* parent)
    : BaseViewController(parent),
      services_(services.resolved()),
      icon_(new QLabel(this)),
      caption_(new QLabel(this)),
      account_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      loginButton_(new QPushButton(QStringLiteral("登录"), this)),
      cancelButton_(new QPushButton(QStringLiteral("取消"), this)),
      indicator_(new ActivityIndicatorView(this, kIndicatorSide)),
      toast_(new ToastView(this)) {
    // A separate window that blocks only its parent's window. WA_DeleteOnClose makes close() in
    // cancelAction destroy the dialog, and MyAccountController depends on that through its
    // QPointer and the destroyed signal.
    setWindowFlag(Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("loginDialog"));
    // Without this attribute, the #loginDialog background rule below is not painted for this
    // widget.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#loginDialog { background: white; }"
        "#caption { font-size: 18px; color: rgb(51,51,51); }"
        "QLineEdit { border: 1px solid rgb(0,176,79); border-radius: 4px; padding: 8px;"
        " font-size: 15px; }"
        "#loginButton { color: white; background: rgb(0,176,79); border: none;"
        " border-radius: 4px; padding: 9px; font-size: 16px; }"
        "#loginButton:disabled { background: rgb(170,170,170); }"
        "#cancelButton { color: rgb(102,102,102); background: rgb(238,238,238); border: none;"
        " border-radius: 4px; padding: 9px; font-size: 16px; }"));
    setFixedSize(320, 320);

    icon_->setAlignment(Qt::AlignCenter);
    caption_->setObjectName(QStringLiteral("caption"));
    caption_->setAlignment(Qt::AlignCenter);
    account_->setPlaceholderText(QStringLiteral("用户名"));
    password_->setPlaceholderText(QStringLiteral("密码"));
    password_->setEchoMode(QLineEdit::Password);
    // The style sheet's #loginButton and #cancelButton rules match these object names, so renaming
    // either one drops its styling.
    loginButton_->setObjectName(QStringLiteral("loginButton"));
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    // Both buttons stretch by 1, so they share the row equally, with cancel on the left.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(cancelButton_, 1);
    buttons->addWidget(loginButton_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(icon_);
    layout->addWidget(caption_);
    layout->addSpacing(8);
    layout->addWidget(account_);
    layout->addWidget(password_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Return never submits. It only moves the focus, and the login button is the only way to log
    // in.
    connect(account_, &QLineEdit::returnPressed, this, [this] { inputDone(account_); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { inputDone(password_); });
    connect(loginButton_, &QPushButton::clicked, this, &LoginController::loginAction);
    connect(cancelButton_, &QPushButton::clicked, this, &LoginController::cancelAction);
}

LoginController::~LoginController() = default;

// The code drives the icon and the caption, which fills %1 with platformName. The window title
// copies the caption, so the two always match.
void LoginController::setIPlatform(int code) {
    iPlatform_ = code;
    icon_->setPixmap(PlatformIcons::icon(code));
    caption_->setText(QStringLiteral("%1授权登录").arg(MyAccountManager::platformName(code)));
    setWindowTitle(caption_->text());
}

bool LoginController::checkInputValid(const QString& account, const QString& password) {
    // networkActive is passed in, so being offline counts as invalid input. An empty message means
    // every rule passed.
    const QString alert =
        AccountInput::checkInputValid(account, password, services_.networkActive());
    if (alert.isEmpty()) return true;
    showAlertView(alert);
    return false;
}

void LoginController::loginAction() {
    if (!checkInputValid(account_->text(), password_->text())) return;
    // Disabling the dialog also blocks its fields and cancel. The login button is disabled on its
    // own because re-enabling the parent later does not re-enable a child that was disabled
    // explicitly, so loginAnswered must re-enable both.
    setEnabled(false);
    loginButton_->setEnabled(false);
    indicator_->startAnimating();
    // If the dialog is deleted before the manager answers, the callback does nothing.
    QPointer<LoginController> self(this);
    services_.manager->loginByPlatForm(iPlatform_, account_->text(), password_->text(),
                                       [self](bool success, const QString& message) {
                                           if (self) self->loginAnswered(success, message);
                                       });
}

void LoginController::loginAnswered(bool success, const QString& message) {
    setEnabled(true);
    loginButton_->setEnabled(true);
    indicator_->stopAnimating();
    if (!success) {
        // An empty message from the manager falls back to kFailedText.
        showAlertView(message.isEmpty() ? kFailedText : message);
        return;
    }
    toast_->show(kSuccessText);
    // The timer uses this as its context, so it is dropped if the dialog is destroyed first, for
    // example by cancel within the 2000 ms.
    QTimer::singleShot(kCloseDelayMs, this, &LoginController::cancelAction);
}

void LoginController::cancelAction() {
    close();
}

void LoginController::inputDone(QLineEdit* field) {
    if (field == account_) {
        password_->setFocus();
    } else if (field == password_) {
        // Other fields are ignored. Dropping the focus here leaves the login to the button.
        password_->clearFocus();
    }
}

void LoginController::keyPressEvent(QKeyEvent* event) {
    // Escape is accepted here, so it does not also reach the parent, and it closes the dialog.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        cancelAction();
        return;
    }
    BaseViewController::keyPressEvent(event);
}

void LoginController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    // Centres the spinner. For example, a 320-wide dialog and a 50-wide indicator give x = (320 -
    // 50) / 2 = 135.
    indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
}

}  // namespace trevalo
