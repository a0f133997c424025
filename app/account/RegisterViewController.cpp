/*
 * The registration screen that is pushed onto the navigation. registerAction checks the three
 * fields through AccountInput, makes the screen busy and sends the account and password through
 * the manager. The answer reaches handleRegResult through a callback that checks the screen still
 * exists. A failure ends the busy state and shows an alert. A success shows a toast, and
 * kBackDelayMs later registerSuccess ends the busy state and pops the screen if it is still on
 * top.
 */
#include "RegisterViewController.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "AccountInput.h"
#include "ActivityIndicatorView.h"
#include "CustomNavigationController.h"
#include "MyAccountManager.h"
#include "ToastView.h"

namespace trevalo {
namespace {

constexpr int kIndicatorSide = 50;

// Builds a field owned by parent. A secret field masks what is typed.
QLineEdit* field(QWidget* parent, const QString& placeholder, bool secret) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

RegisterViewController::RegisterViewController(AccountScreenServices services, QWidget* parent)
    : BaseViewController(parent),
      services_(services.resolved()),
      account_(field(this, QStringLiteral("用户名"), false)),
      password_(field(this, QStringLiteral("密码"), true)),
      confirmation_(field(this, QStringLiteral("确认密码"), true)),
      registerButton_(new QPushButton(QStringLiteral("注册"), this)),
      indicator_(new ActivityIndicatorView(this, kIndicatorSide)),
      toast_(new ToastView(this)) {
    setTitle(QStringLiteral("KovraTV账号注册"));
    setObjectName(QStringLiteral("registerScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#registerScreen { background: white; }"
        "QLineEdit { border: 1px solid rgb(0,176,79); border-radius: 4px; padding: 8px;"
        " font-size: 15px; }"
        "#registerButton { color: white; background: rgb(0,176,79); border: none;"
        " border-radius: 4px; padding: 10px; font-size: 16px; }"
        "#registerButton:disabled { background: rgb(170,170,170); }"));
    registerButton_->setObjectName(QStringLiteral("registerButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 30, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(account_);
    layout->addWidget(password_);
    layout->addWidget(confirmation_);
    layout->addSpacing(10);
    layout->addWidget(registerButton_);
    layout->addStretch(1);

    // Return moves the focus from account to password to confirmation. qOverload picks the
    // setFocus that takes no arguments, since QWidget::setFocus is overloaded.
    connect(account_, &QLineEdit::returnPressed, password_, qOverload<>(&QWidget::setFocus));
    connect(password_, &QLineEdit::returnPressed, confirmation_, qOverload<>(&QWidget::setFocus));
    // Return in the last field only drops the focus. Only the button sends the form.
    connect(confirmation_, &QLineEdit::returnPressed, confirmation_, &QWidget::clearFocus);
    connect(registerButton_, &QPushButton::clicked, this, &RegisterViewController::registerAction);
}

RegisterViewController::~RegisterViewController() = default;

bool RegisterViewController::checkInputValid() {
    // The confirmation is passed only so that a mismatch is caught. registerRequest sends just the
    // account and the password.
    const QString alert = AccountInput::checkInputValid(
        account_->text(), password_->text(), confirmation_->text(), services_.networkActive());
    if (alert.isEmpty()) return true;
    showAlertView(alert);
    return false;
}

void RegisterViewController::registerAction() {
    if (!checkInputValid()) return;
    setEnabled(false);
    // Disabled explicitly, so re-enabling the screen leaves it off until endBusy.
    registerButton_->setEnabled(false);
    indicator_->startAnimating();
    registerRequest();
}

void RegisterViewController::registerRequest() {
    QPointer<RegisterViewController> self(this);
    services_.manager->registerRequest(account_->text(), password_->text(),
                                       [self](bool accepted, const QString& why) {
                                           if (self) self->handleRegResult(accepted, why);
                                       });
}

void RegisterViewController::handleRegResult(bool accepted, const QString& why) {
    // The screen is re-enabled on both paths. After a success, the button stays disabled and the
    // spinner keeps running until registerSuccess, so the form cannot be sent twice during the
    // 3000 ms.
    setEnabled(true);
    if (!accepted) {
        endBusy();
        showAlertView(why.isEmpty() ? kFailedText : why);
        return;
    }
    toast_->show(kSuccessText);
    // Dropped if the screen is destroyed before the timer fires.
    QTimer::singleShot(kBackDelayMs, this, &RegisterViewController::registerSuccess);
}

void RegisterViewController::registerSuccess() {
    endBusy();
    CustomNavigationController* nav = navigationController();
    // Pops only when this screen is still on top. If the user already went back, only the busy
    // state ends.
    if (nav != nullptr && nav->topViewController() == this) nav->popViewController();
}

void RegisterViewController::endBusy() {
    indicator_->stopAnimating();
    registerButton_->setEnabled(true);
}

void RegisterViewController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    // Centres the spinner over the form, using the same arithmetic as the login dialog.
    indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
}

}  // namespace trevalo
