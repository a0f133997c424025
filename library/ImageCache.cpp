/*
 * Keeps a mutex-guarded map from key to shared image. Removals move entries into locals that are
 * declared before the lock, so the images are freed only after the lock is released.
 */
#include "ImageCache.h"

namespace trevalo {

ImageCache& ImageCache::sharedImageCache() {
    // A function-local static is constructed once, with thread-safe initialisation, and lives
    // until the process exits.
    static ImageCache cache;
    return cache;
}

void ImageCache::storeImage(ImagePtr image, const std::string& key) {
    if (!image || image->bgra.empty() || key.empty()) return;
    std::lock_guard lock(mutex_);
    memCache_[key] = std::move(image);
}

ImageCache::ImagePtr ImageCache::imageFromKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = memCache_.find(key);
    // Returns a shared reference, so the image outlives a later removal for as long as the caller
    // holds it.
    return it == memCache_.end() ? nullptr : it->second;
}

void ImageCache::removeImageForKey(const std::string& key) {
    ImagePtr dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = memCache_.find(key);
    if (it == memCache_.end()) return;
    dropped = std::move(it->second);
    memCache_.erase(it);
}

void ImageCache::clearMemory() {
    std::unordered_map<std::string, ImagePtr> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    dropped.swap(memCache_);
}

std::size_t ImageCache::count() const {
    std::lock_guard lock(mutex_);
    return memCache_.size();
}

}  // namespace trevalo
