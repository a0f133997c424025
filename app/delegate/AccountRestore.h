// What the application asks of the account service at every activation. The
// default restores both platform bindings through the shared account
// manager.
#pragma once

namespace trevalo {

class AccountRestore {
  public:
    virtual ~AccountRestore() = default;

    // Restores the saved logins of every platform. Main thread.
    virtual void initialPlatforms();
};

}  // namespace trevalo
