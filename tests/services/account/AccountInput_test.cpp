// The form checks before any request, in their order.
#include <gtest/gtest.h>

#include "AccountInput.h"

namespace trevalo {
namespace {

// One row of the table: the form's inputs, whether the network is up, and the alert that
// checkInputValid must return for them.
struct InputCase {
    const char* account;
    const char* password;
    const char* confirmation;  // null: the login form
    // Passed last to checkInputValid; false makes the no-network alert the answer only once every
    // earlier rule has passed, as in the "alice"/"pw" offline row.
    bool network;
    QString alert;  // empty: valid
};

// Each row sets up a case where an earlier rule would hide a later one. The order is empty,
// mismatch, illegal, no network. For example, "al ice"/"p w"/"pw" offline expects the mismatch
// alert, not the illegal or offline one.
TEST(AccountInput, TheFirstRuleThatMatchesNamesTheAlert) {
    const QString empty = AccountInput::kEmptyText;
    const QString mismatch = AccountInput::kMismatchText;
    const QString illegal = AccountInput::kIllegalText;
    const QString offline = AccountInput::kNoNetworkText;
    const InputCase cases[] = {
        // Login form.
        {"", "pw", nullptr, true, empty},
        {"alice", "", nullptr, false, empty},
        {"al ice", "pw", nullptr, false, illegal},
        {"alice", "p\tw", nullptr, true, illegal},
        {"alice", "pw", nullptr, false, offline},
        {"alice", "pw", nullptr, true, {}},
        {"张三", "密码", nullptr, true, {}},
        // Registration: a confirmation that differs comes before the space.
        {"", "pw", "other", true, empty},
        {"al ice", "p w", "pw", false, mismatch},
        {"al ice", "pw", "pw", false, illegal},
        {"alice", "pw", "pw", false, offline},
        {"alice", "pw", "pw", true, {}},
    };
    // A null confirmation selects the three-argument overload (the login form); otherwise the
    // four-argument registration overload is tried.
    for (const InputCase& c : cases) {
        const QString alert =
            c.confirmation
                ? AccountInput::checkInputValid(QString::fromUtf8(c.account),
                                                QString::fromUtf8(c.password),
                                                QString::fromUtf8(c.confirmation), c.network)
                : AccountInput::checkInputValid(QString::fromUtf8(c.account),
                                                QString::fromUtf8(c.password), c.network);
        // Compared as std::string so a failure prints readable text; the streamed message names
        // the whole row.
        EXPECT_EQ(alert.toStdString(), c.alert.toStdString())
            << c.account << " / " << c.password << " / "
            << (c.confirmation ? c.confirmation : "(login)") << " / " << c.network;
    }
}

}  // namespace
}  // namespace trevalo
