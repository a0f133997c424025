// The catalogue of the MP4 files in the documents folder, rebuilt from the
// folder by loadMovies. Used on the main thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LocalVideo.h"
#include "MovieLibraryDelegate.h"

namespace trevalo {

class ImageCache;

class MovieLibrary {
  public:
    // Records `documentsDirectory`; the list starts empty. Removals drop
    // thumbnails from `cache`, which must outlive the library. Main thread.
    explicit MovieLibrary(const std::filesystem::path& documentsDirectory);
    MovieLibrary(const std::filesystem::path& documentsDirectory, ImageCache& cache);
    MovieLibrary(const MovieLibrary&) = delete;
    MovieLibrary& operator=(const MovieLibrary&) = delete;

    // The process-wide instance over AppFolders::documents() and the shared
    // image cache, created on first call. Main thread; the process owns it.
    static MovieLibrary& sharedLibrary();

    // Rebuilds the list from the folder, newest listing entry first, then
    // notifies the delegate. Main thread.
    void loadMovies();
    // The number of entries. Main thread.
    std::size_t getVideoCount() const;
    // The entry at `index`, or null when index >= getVideoCount(). Main
    // thread; the library shares ownership of the entry.
    std::shared_ptr<LocalVideo> getVideoByIndex(std::size_t index) const;
    // The position of that very record (identity, not equal fields), or
    // nullopt. Main thread.
    std::optional<std::size_t> indexOfMovie(const std::shared_ptr<LocalVideo>& video) const;
    // Takes that very record out of the list, drops its cached thumbnail and
    // notifies the delegate; nothing when it is not in the list. The file
    // stays on disk. Main thread.
    void removeMovie(const std::shared_ptr<LocalVideo>& video);
    // True when the last component of `path` ends in ".mp4", in any case.
    // Any thread.
    static bool isVideoFile(const std::string& path);

    // The entries, in list order. Main thread; owned by the library.
    const std::vector<std::shared_ptr<LocalVideo>>& moviesArray() const { return moviesArray_; }
    // The folder the list is built from. Any thread.
    const std::string& documentsDirectory() const { return documentsDirectory_; }

    // Not owned; null for none. Main thread.
    MovieLibraryDelegate* delegate() const { return delegate_; }
    void setDelegate(MovieLibraryDelegate* delegate) { delegate_ = delegate; }

  private:
    void notifyDelegate();

    const std::string documentsDirectory_;
    ImageCache& cache_;
    std::vector<std::shared_ptr<LocalVideo>> moviesArray_;
    MovieLibraryDelegate* delegate_ = nullptr;
};

}  // namespace trevalo
