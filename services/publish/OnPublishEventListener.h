// Receives what a publisher does, on the main thread. Every method is
// optional.
#pragma once

#include <QString>

namespace trevalo {

class OnPublishEventListener {
  public:
    virtual ~OnPublishEventListener() = default;
    virtual void onStart() {}
    virtual void onCanceled() {}
    // `message` is empty when the failure gives none.
    virtual void onFailed(const QString& message) { (void)message; }
    // Percent of the file delivered, 0..100.
    virtual void onProgress(int percent) { (void)percent; }
    virtual void onFinished() {}
};

}  // namespace trevalo
