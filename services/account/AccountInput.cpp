/*
 * Checks the login and registration form inputs in a fixed order and returns the first alert text
 * that applies, or an empty string when every check passes.
 */
#include "AccountInput.h"

#include <algorithm>

namespace trevalo {
namespace {

bool hasSpace(const QString& text) {
    // QChar::isSpace counts any Unicode white space, not only the ASCII space.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

}  // namespace

QString AccountInput::checkInputValid(const QString& account, const QString& password,
                                      bool networkActive) {
    if (account.isEmpty() || password.isEmpty()) return kEmptyText;
    if (hasSpace(account) || hasSpace(password)) return kIllegalText;
    if (!networkActive) return kNoNetworkText;
    return {};
}

QString AccountInput::checkInputValid(const QString& account, const QString& password,
                                      const QString& confirmation, bool networkActive) {
    if (account.isEmpty() || password.isEmpty()) return kEmptyText;
    // The mismatch check precedes the white-space check. A password containing a space, with a
    // confirmation that differs, therefore reports the mismatch.
    if (confirmation != password) return kMismatchText;
    if (hasSpace(account) || hasSpace(password)) return kIllegalText;
    if (!networkActive) return kNoNetworkText;
    return {};
}

}  // namespace trevalo
