// The in-memory thumbnail cache, keyed by a video's filePath. Thread-safe:
// extraction threads store while the main thread reads, removes and clears.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ImageLoader.h"

namespace trevalo {

class ImageCache {
  public:
    using ImagePtr = std::shared_ptr<const platform::Image>;

    ImageCache() = default;
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The process-wide instance, created on first call. Any thread; the
    // process owns it.
    static ImageCache& sharedImageCache();

    // Stores `image` under `key`, replacing what was there; ignored when the
    // image is null or has no pixels, or the key is empty. Any thread; the
    // cache shares ownership of the image.
    void storeImage(ImagePtr image, const std::string& key);
    // The image stored under `key`, or null. Any thread; shared ownership.
    ImagePtr imageFromKey(const std::string& key) const;
    // Drops the entry of `key`; ignored for an absent key. Any thread.
    void removeImageForKey(const std::string& key);
    // Drops every entry (memory warnings, entering the background). Any thread.
    void clearMemory();
    // The number of entries. Any thread.
    std::size_t count() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ImagePtr> memCache_;  // guarded by mutex_
};

}  // namespace trevalo
