// Handing a video over to publishing, from the library menu and from the
// editor. Until the publish screen is built the hand-over says so in an
// alert.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "LocalVideo.h"
#include "PublishVideo.h"

class QMessageBox;

namespace trevalo {

class BaseViewController;

class PublishHandOver {
  public:
    // The platform choice's buttons ("优酷网", "KovraTV").
    enum Platform { kYouku = 0, kKovra = 1 };

    static inline const QString kComingText = QStringLiteral("发布功能即将推出");

    // The name without its extension: "rec001.mp4" gives "rec001". Any
    // thread.
    static std::string titleFor(const std::string& name);

    // The record for publishing `video`: its name, path, size and duration,
    // titled with its name without extension, no category. Main thread; the
    // caller owns the result.
    static std::shared_ptr<PublishVideo> publishVideo(const LocalVideo& video);

    // Hands `video` over to publishing on `platformCode` (kYouku or kKovra;
    // another index does nothing and returns null) from the screen `from`.
    // For now an alert over `from` tells that publishing comes later; it is
    // owned by `from` and returned. Main thread.
    static QMessageBox* handOver(BaseViewController& from, const std::shared_ptr<LocalVideo>& video,
                                 int platformCode);
};

}  // namespace trevalo
