#include "MovieLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "AppFolders.h"
#include "ImageCache.h"
#include "MediaInfo.h"

namespace trevalo {
namespace {

// The names of the folder's entries, sorted by bytes; empty when it cannot be listed.
std::vector<std::string> listNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) names.clear();
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

MovieLibrary::MovieLibrary(const std::filesystem::path& documentsDirectory)
    : MovieLibrary(documentsDirectory, ImageCache::sharedImageCache()) {}

MovieLibrary::MovieLibrary(const std::filesystem::path& documentsDirectory, ImageCache& cache)
    : documentsDirectory_(documentsDirectory.string()), cache_(cache) {}

MovieLibrary& MovieLibrary::sharedLibrary() {
    static MovieLibrary library(AppFolders::documents());
    return library;
}

void MovieLibrary::loadMovies() {
    moviesArray_.clear();
    const std::filesystem::path folder(documentsDirectory_);
    for (const std::string& name : listNames(folder)) {
        if (!isVideoFile(name)) continue;
        const std::filesystem::path path = folder / name;
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) continue;
        auto video = std::make_shared<LocalVideo>();
        video->setFilePath(path.string());
        video->setDuration(static_cast<float>(platform::mediaDuration(path.string())));
        video->setName(name);
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        video->setFileSize(error ? 0 : static_cast<uint64_t>(size));
        moviesArray_.insert(moviesArray_.begin(), std::move(video));
    }
    notifyDelegate();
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
    cache_.removeImageForKey(removed->filePath());
    notifyDelegate();
}

bool MovieLibrary::isVideoFile(const std::string& path) {
    std::string_view last(path);
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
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
