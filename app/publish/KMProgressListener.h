// Receives what the progress dialog does, on the main thread.
#pragma once

namespace trevalo {

class KMProgressListener {
  public:
    virtual ~KMProgressListener() = default;
    virtual void onShowEvent() {}
    virtual void onDismissEvent() {}
    // The dialog's cancel button.
    virtual void onCancelEvent() {}
};

}  // namespace trevalo
