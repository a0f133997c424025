// What the movie library tells its delegate (the video list screen).
#pragma once

#include <memory>

#include "LocalVideo.h"

namespace trevalo {

class MovieLibraryDelegate {
  public:
    virtual ~MovieLibraryDelegate() = default;
    // After every loadMovies and every effective removeMovie. Main thread.
    virtual void mediaLibraryContentChanged() {}
    // An entry of the list turned Read or Unreadable (see loadMovies); the
    // library shares ownership of `video`. Main thread.
    virtual void mediaLibraryVideoRead(const std::shared_ptr<LocalVideo>& /*video*/) {}
};

}  // namespace trevalo
