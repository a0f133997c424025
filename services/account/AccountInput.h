// The checks of the login and registration forms, before any request.
#pragma once

#include <QString>

namespace trevalo {

class AccountInput {
  public:
    // The login form's alert, or empty when the input is valid: empty
    // fields, then white space, then no network. Any thread.
    static QString checkInputValid(const QString& account, const QString& password,
                                   bool networkActive);
    // The registration form's alert, or empty: empty fields, then a
    // confirmation that differs, then white space, then no network. Any
    // thread.
    static QString checkInputValid(const QString& account, const QString& password,
                                   const QString& confirmation, bool networkActive);

    static inline const QString kEmptyText = QStringLiteral("用户名或密码未填写");
    static inline const QString kMismatchText = QStringLiteral("两次输入密码不一致");
    static inline const QString kIllegalText = QStringLiteral("用户名或密码含有非法字符");
    static inline const QString kNoNetworkText = QStringLiteral("请检查下网络连接");
};

}  // namespace trevalo
