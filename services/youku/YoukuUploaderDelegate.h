// Receives the progress and the outcome of a Youku upload, on the main
// thread. Every method is optional.
#pragma once

#include <QString>
#include <QVariantMap>

namespace trevalo {

class YoukuUploaderDelegate {
  public:
    virtual ~YoukuUploaderDelegate() = default;

    virtual void onStart() {}
    // Percent of the file sent.
    virtual void onProgressUpdate(int percent) { (void)percent; }
    virtual void onSuccess(const QString& videoId) { (void)videoId; }
    // A failure map: "type" (text), "desc" (text), "code" (number).
    virtual void onFailure(const QVariantMap& failure) { (void)failure; }
};

}  // namespace trevalo
