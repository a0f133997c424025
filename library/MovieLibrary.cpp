/*
 * Lists the documents folder's .mp4 files as records on the main thread, reads each file's size
 * and duration on a global queue, and applies the results back on the main thread. Each load
 * increments load_, and reads and the timeout carry the load they started under. reading_ maps
 * each path to the load of its one outstanding read, so a result from an earlier load triggers a
 * fresh read, and a stale timeout does nothing. Callbacks check a weak_ptr to alive_ before
 * touching the library.
 */
#include "MovieLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include "AppFolders.h"
#include "Dispatch.h"
#include "ImageCache.h"
#include "Log.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "library";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// True when the entry is a regular file itself. Reads the type the listing
// gives; only a file system that gives none is asked with lstat, which
// follows no link and opens nothing.
bool isRegularEntry(DIR* dir, const dirent* entry) {
    // DT_REG excludes symlinks, so a link in the folder is never listed, even one that points to a
    // file.
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
    struct stat info {};
    return fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

// The names of the folder's regular files with the video suffix, sorted by
// bytes; empty when the folder cannot be listed.
std::vector<std::string> listVideoNames(const std::string& folder) {
    std::vector<std::string> names;
    const DirPtr dir(opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        if (MovieLibrary::isVideoFile(entry->d_name) && isRegularEntry(dir.get(), entry))
            names.emplace_back(entry->d_name);
    }
    // Sorted ascending by bytes; loadMovies inserts each name at the front, so a.mp4 and b.mp4 end
    // up with b.mp4 shown first.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

MovieLibrary::MovieLibrary(const std::filesystem::path& documentsDirectory)
    : MovieLibrary(documentsDirectory, ImageCache::sharedImageCache()) {}

MovieLibrary::MovieLibrary(const std::filesystem::path& documentsDirectory, ImageCache& cache,
                           FactsReader reader)
    : documentsDirectory_(documentsDirectory.string()), cache_(cache), reader_(std::move(reader)) {}

MovieLibrary::~MovieLibrary() = default;

MovieLibrary& MovieLibrary::sharedLibrary() {
    static MovieLibrary library(AppFolders::documents());
    return library;
}

void MovieLibrary::loadMovies() {
    // Incremented first, so reads and timers from the previous load recognise that they are stale.
    ++load_;
    moviesArray_.clear();
    const std::filesystem::path folder(documentsDirectory_);
    for (const std::string& name : listVideoNames(documentsDirectory_)) {
        auto video = std::make_shared<LocalVideo>();
        video->setFilePath((folder / name).string());
        video->setName(name);
        video->setReadState(LocalVideo::ReadState::Reading);
        moviesArray_.insert(moviesArray_.begin(), std::move(video));
    }
    notifyDelegate();
    if (moviesArray_.empty()) return;
    // A path whose earlier read is still outstanding gets no second read here; readFinished reads
    // it again because its load is older.
    for (const auto& video : moviesArray_) startRead(video->filePath());
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // One timer per load: after kReadLimit, each record still Reading is shown as Unreadable,
        // unless a newer load has started.
        QTimer::singleShot(kReadLimit, app,
                           [this, alive = std::weak_ptr<int>(alive_), load = load_] {
                               if (alive.lock()) readLimitPassed(load);
                           });
    }
}

void MovieLibrary::startRead(const std::string& path) {
    // One read of a file at a time: one that does not answer holds one thread.
    if (!reading_.emplace(path, load_).second) return;
    // The reader is captured by copy, so the background task touches no library member; this is
    // used only on the main thread, after alive locks.
    dispatch::asyncGlobal([this, alive = std::weak_ptr<int>(alive_), reader = reader_, path] {
        platform::MediaFacts facts;
        // A throwing reader leaves facts default-constructed, and the result is still delivered,
        // so the path leaves reading_.
        try {
            facts = reader(path);
        } catch (const std::exception& e) {
            logLine(kTag, "cannot read " + path + ": " + e.what());
        }
        dispatch::asyncMain([this, alive, path, facts] {
            if (alive.lock()) readFinished(path, facts);
        });
    });
}

bool MovieLibrary::wantsRead(const std::string& path) const {
    return std::any_of(moviesArray_.begin(), moviesArray_.end(), [&](const auto& video) {
        return video->filePath() == path && video->readState() != LocalVideo::ReadState::Read;
    });
}

void MovieLibrary::readFinished(const std::string& path, const platform::MediaFacts& facts) {
    const auto it = reading_.find(path);
    if (it == reading_.end()) return;
    const uint64_t startedAt = it->second;
    reading_.erase(it);
    // Nothing to apply if the record was removed or is already Read; a record the timeout marked
    // Unreadable still takes a late result.
    if (!wantsRead(path)) return;
    // The file may have changed since that read began (a recording that
    // was still being written): read it again.
    if (startedAt != load_) {
        startRead(path);
        return;
    }
    for (const auto& video : moviesArray_) {
        // Each matching record not yet Read is updated and reported to the delegate separately.
        if (video->filePath() != path || video->readState() == LocalVideo::ReadState::Read)
            continue;
        video->setFileSize(facts.size);
        video->setDuration(static_cast<float>(facts.duration));
        video->setReadState(facts.readable ? LocalVideo::ReadState::Read
                                           : LocalVideo::ReadState::Unreadable);
        if (delegate_) delegate_->mediaLibraryVideoRead(video);
    }
}

void MovieLibrary::readLimitPassed(uint64_t load) {
    // Only Reading records change; a timer from an earlier load does nothing because loadMovies
    // has since advanced load_.
    if (load != load_) return;
    for (const auto& video : moviesArray_) {
        if (video->readState() != LocalVideo::ReadState::Reading) continue;
        logLine(kTag, video->filePath() + " did not answer within " +
                          std::to_string(kReadLimit.count()) + " ms; shown as unreadable");
        video->setReadState(LocalVideo::ReadState::Unreadable);
        if (delegate_) delegate_->mediaLibraryVideoRead(video);
    }
}

std::size_t MovieLibrary::getVideoCount() const {
    return moviesArray_.size();
}

std::shared_ptr<LocalVideo> MovieLibrary::getVideoByIndex(std::size_t index) const {
    return index < moviesArray_.size() ? moviesArray_[index] : nullptr;
}

std::optional<std::size_t> MovieLibrary::indexOfMovie(
    const std::shared_ptr<LocalVideo>& video) const {
    if (!video) return std::nullopt;
    const auto it = std::find(moviesArray_.begin(), moviesArray_.end(), video);
    if (it == moviesArray_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - moviesArray_.begin());
}

void MovieLibrary::removeMovie(const std::shared_ptr<LocalVideo>& video) {
    const std::optional<std::size_t> index = indexOfMovie(video);
    if (!index) return;
    const std::shared_ptr<LocalVideo> removed =
        video;  // the caller may pass the list's own pointer
    moviesArray_.erase(moviesArray_.begin() + static_cast<std::ptrdiff_t>(*index));
    // The cache entry keyed by the file path is dropped with the record; removed keeps the record
    // alive until this is done.
    cache_.removeImageForKey(removed->filePath());
    notifyDelegate();
}

bool MovieLibrary::isVideoFile(const std::string& path) {
    std::string_view last(path);
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    // Only the last component is compared: "dir.mp4/x" is not a video, while "x.MP4" is, because
    // the tail is lower-cased before it is compared with ".mp4".
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos && last.size() > 1) {
        last.remove_prefix(slash + 1);
    }
    static constexpr std::string_view kSuffix = ".mp4";
    if (last.size() < kSuffix.size()) return false;
    const std::string_view tail = last.substr(last.size() - kSuffix.size());
    return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

void MovieLibrary::notifyDelegate() {
    if (delegate_) delegate_->mediaLibraryContentChanged();
}

}  // namespace trevalo
