// The catalogue of the MP4 files in the documents folder, rebuilt from the
// folder by loadMovies. Used on the main thread only; the files themselves
// are read on background threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LocalVideo.h"
#include "MediaInfo.h"
#include "MovieLibraryDelegate.h"

namespace trevalo {

class ImageCache;

class MovieLibrary {
  public:
    // How long a file may take to tell its size and duration before its
    // entry counts as unreadable.
    static constexpr std::chrono::milliseconds kReadLimit{3000};
    // Reads the facts of one file. Runs on a background thread; may block.
    using FactsReader = std::function<platform::MediaFacts(const std::string& path)>;

    // Records `documentsDirectory`; the list starts empty. Removals drop
    // thumbnails from `cache`, which must outlive the library. Files are
    // read with `reader`. Main thread.
    explicit MovieLibrary(const std::filesystem::path& documentsDirectory);
    MovieLibrary(const std::filesystem::path& documentsDirectory, ImageCache& cache,
                 FactsReader reader = platform::mediaFacts);
    ~MovieLibrary();
    MovieLibrary(const MovieLibrary&) = delete;
    MovieLibrary& operator=(const MovieLibrary&) = delete;

    // The process-wide instance over AppFolders::documents() and the shared
    // image cache, created on first call. Main thread; the process owns it.
    static MovieLibrary& sharedLibrary();

    // Rebuilds the list from the folder's regular files (a link, a FIFO or
    // a device is left out; nothing is opened), newest listing entry first,
    // then notifies the delegate. Each entry starts Reading; its size and
    // duration are read on a background thread, and the delegate hears
    // mediaLibraryVideoRead when the entry turns Read or Unreadable: when
    // the read ends, or Unreadable when kReadLimit passes first (a later
    // answer still counts). A file whose earlier read has not answered yet
    // is not read again until it does: an answer that began before the
    // latest loadMovies starts a new read instead of counting. Main thread;
    // the answers need its event loop.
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
    void startRead(const std::string& path);
    void readFinished(const std::string& path, const platform::MediaFacts& facts);
    bool wantsRead(const std::string& path) const;
    void readLimitPassed(uint64_t load);
    void notifyDelegate();

    const std::string documentsDirectory_;
    ImageCache& cache_;
    const FactsReader reader_;
    std::vector<std::shared_ptr<LocalVideo>> moviesArray_;  // main thread
    MovieLibraryDelegate* delegate_ = nullptr;              // main thread
    // Main thread: the paths whose read has not answered yet, with the
    // loadMovies call that started it.
    std::map<std::string, uint64_t> reading_;
    uint64_t load_ = 0;  // main thread: loadMovies calls so far
    // Held by the library only; answers queued to the main thread check it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace trevalo
