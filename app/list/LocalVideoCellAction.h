// What a list row asks of its owner when one of its buttons is pressed.
#pragma once

#include <memory>

#include "LocalVideo.h"

namespace trevalo {

class LocalVideoCellAction {
  public:
    virtual ~LocalVideoCellAction() = default;
    // The row's play button. Main thread; `video` is the row's record.
    virtual void toPlayAction(const std::shared_ptr<LocalVideo>& /*video*/) {}
    // The row's "more" button. Main thread; `video` is the row's record.
    virtual void toShowMenuAction(const std::shared_ptr<LocalVideo>& /*video*/) {}
};

}  // namespace trevalo
