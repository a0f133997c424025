/*
 * Builds one platform's panel as two stacked layers, of which onChangeState keeps exactly one
 * visible: a login layer with the bind button and register link, and an account layer with the
 * name labels and unbind button. initialByPlatform stores the platform code and writes the texts.
 * Every button forwards that code to the controller, and getNewState asks the manager for the
 * binding. initialByPlatform has to come first, since until then the code forwarded and queried is
 * -1.
 */
#include "AccountView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "MyAccountController.h"
#include "MyAccountManager.h"

namespace trevalo {

// The members are built in declaration order, so loginLayer_ and accountLayer_ exist before the
// buttons and labels that are created as their children.
AccountView::AccountView(MyAccountController& controller, MyAccountManager& manager,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      manager_(manager),
      loginLayer_(new QWidget(this)),
      bindButton_(new QPushButton(loginLayer_)),
      registerLink_(new QPushButton(QStringLiteral("去注册"), loginLayer_)),
      accountLayer_(new QWidget(this)),
      prefixLabel_(new QLabel(accountLayer_)),
      nameLabel_(new QLabel(accountLayer_)),
      unbindButton_(new QPushButton(kUnbindText, accountLayer_)) {
    setObjectName(QStringLiteral("accountView"));
    // A plain QWidget subclass paints its style-sheet background only with this attribute. The
    // selectors below match the object names set further down.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#accountView { background: white; border-bottom: 1px solid rgb(221,221,221); }"
        "#bindButton, #unbindButton { color: white; background: rgb(0,176,79); border: none;"
        " border-radius: 4px; padding: 7px 14px; font-size: 15px; }"
        "#unbindButton { background: rgb(230,80,60); }"
        "#bindButton:disabled, #unbindButton:disabled { background: rgb(170,170,170); }"
        "#registerLink { color: rgb(0,120,215); border: none; background: transparent;"
        " font-size: 14px; }"
        "#prefixLabel { color: rgb(102,102,102); font-size: 15px; }"
        "#nameLabel { color: black; font-size: 15px; }"));

    bindButton_->setObjectName(QStringLiteral("bindButton"));
    registerLink_->setObjectName(QStringLiteral("registerLink"));
    QFont underlined = registerLink_->font();
    underlined.setUnderline(true);
    registerLink_->setFont(underlined);
    registerLink_->setCursor(Qt::PointingHandCursor);
    auto* login = new QHBoxLayout(loginLayer_);
    login->setContentsMargins(16, 0, 16, 0);
    login->addWidget(bindButton_);
    // The stretch pushes the register link to the right edge. On the account layer, the name
    // label's stretch factor of 1 does the same for the unbind button.
    login->addStretch(1);
    login->addWidget(registerLink_);

    prefixLabel_->setObjectName(QStringLiteral("prefixLabel"));
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    unbindButton_->setObjectName(QStringLiteral("unbindButton"));
    auto* account = new QHBoxLayout(accountLayer_);
    account->setContentsMargins(16, 0, 16, 0);
    account->addWidget(prefixLabel_);
    account->addWidget(nameLabel_, 1);
    account->addWidget(unbindButton_);

    // One layer shows at a time.
    auto* layers = new QVBoxLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(loginLayer_);
    layers->addWidget(accountLayer_);

    connect(bindButton_, &QPushButton::clicked, this, &AccountView::bindAction);
    connect(unbindButton_, &QPushButton::clicked, this, &AccountView::unbindAction);
    connect(registerLink_, &QPushButton::clicked, this, &AccountView::registerAction);
    // A new panel starts unbound, showing the login layer.
    onChangeState(false);
}

void AccountView::initialByPlatform(int code) {
    code_ = code;
    const QString name = MyAccountManager::platformName(code);
    bindButton_->setText(QStringLiteral("绑定%1账号").arg(name));
    prefixLabel_->setText(QStringLiteral("%1账号: ").arg(name));
}

void AccountView::bindAction() {
    controller_.toBindAccount(code_);
}

void AccountView::unbindAction() {
    controller_.toUnbindAccount(code_);
}

void AccountView::registerAction() {
    controller_.toRegister(code_);
}

void AccountView::getNewState() {
    const bool bound = manager_.hasLoginedByPlatform(code_);
    // The name is written even when unbound, so the hidden label matches what the manager keeps.
    nameLabel_->setText(manager_.accountName(code_));
    onChangeState(bound);
}

void AccountView::onChangeState(bool bound) {
    loginLayer_->setVisible(!bound);
    accountLayer_->setVisible(bound);
}

}  // namespace trevalo
