// One platform's panel of the account screen. Unbound, its login layer
// shows "绑定%@账号" and the underlined link "去注册"; bound, its account
// layer shows "%@账号: ", the kept account name and the unbind button.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace trevalo {

class MyAccountController;
class MyAccountManager;

class AccountView : public QWidget {
    Q_OBJECT

  public:
    static inline const QString kUnbindText = QStringLiteral("解除绑定");

    // Main thread. Forwards its buttons to `controller`, reads the binding
    // from `manager` (neither owned; both outlive the panel). The parent owns
    // the panel.
    AccountView(MyAccountController& controller, MyAccountManager& manager,
                QWidget* parent = nullptr);

    // Main thread; called once by the account screen. Names the panel's
    // platform and writes its texts.
    void initialByPlatform(int code);
    int platform() const { return code_; }

    // Main thread; the panel's buttons. Each forwards the panel's code to the
    // account screen.
    void bindAction();
    void unbindAction();
    void registerAction();

    // Main thread; called by the account screen each time it is about to be
    // shown. Reads the binding and the kept account name.
    void getNewState();
    // Main thread. Bound: the account layer shows; unbound: the login layer.
    void onChangeState(bool bound);

    // Main thread. The panel's parts (owned by the panel), for tests.
    QWidget* loginLayer() const { return loginLayer_; }
    QWidget* accountLayer() const { return accountLayer_; }
    QPushButton* bindButton() const { return bindButton_; }
    QPushButton* registerLink() const { return registerLink_; }
    QLabel* prefixLabel() const { return prefixLabel_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QPushButton* unbindButton() const { return unbindButton_; }

  private:
    MyAccountController& controller_;
    MyAccountManager& manager_;
    int code_ = -1;
    QWidget* loginLayer_;
    QPushButton* bindButton_;
    QPushButton* registerLink_;
    QWidget* accountLayer_;
    QLabel* prefixLabel_;
    QLabel* nameLabel_;
    QPushButton* unbindButton_;
};

}  // namespace trevalo
