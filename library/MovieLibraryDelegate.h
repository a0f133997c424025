// What the movie library tells its delegate (the video list screen).
#pragma once

namespace trevalo {

class MovieLibraryDelegate {
  public:
    virtual ~MovieLibraryDelegate() = default;
    // After every loadMovies and every effective removeMovie. Main thread.
    virtual void mediaLibraryContentChanged() {}
};

}  // namespace trevalo
