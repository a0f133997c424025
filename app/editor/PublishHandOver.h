// Handing a video over to publishing, from the library menu and from the
// editor: the publish screen with the chosen platform's publisher.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "LocalVideo.h"
#include "PublishVideo.h"

namespace trevalo {

class BaseViewController;
class PublishController;

class PublishHandOver {
  public:
    // The platform choice's buttons ("优酷网", "KovraTV").
    enum Platform { kYouku = 0, kKovra = 1 };

    // The name without its extension: "rec001.mp4" gives "rec001". Any
    // thread.
    static std::string titleFor(const std::string& name);

    // The record for publishing `video`: its name, path, size and duration,
    // titled with its name without extension, no category. Main thread; the
    // caller owns the result.
    static std::shared_ptr<PublishVideo> publishVideo(const LocalVideo& video);

    // Pushes the publish screen for `video` on `platformCode` (kYouku or
    // kKovra) over `from`, and returns it (owned by the navigation). Null,
    // with nothing shown, for another code, no video, or a screen that was
    // not pushed. Main thread.
    static PublishController* handOver(BaseViewController& from,
                                       const std::shared_ptr<LocalVideo>& video, int platformCode);
};

}  // namespace trevalo
