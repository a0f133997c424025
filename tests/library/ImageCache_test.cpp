/*
 * Tests ImageCache as a map from keys to images: which stores it refuses, replacement under one
 * key, removal, clearing and the single shared instance. It then checks that concurrent stores,
 * reads, removals and clears never hand a thread another thread's image. The concurrency test runs
 * twice, first with a thread clearing in a loop and then without. Afterwards the remaining content
 * must match exactly the keys the workers did not remove.
 */
#include "ImageCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace trevalo {
namespace {

constexpr int kThreads = 8;
constexpr int kKeys = 200;

// Fills every byte with `value`, so a reader can tell which thread stored an image from its first
// byte. Width 2 gives 8 bytes.
ImageCache::ImagePtr imageOf(int width, uint8_t value) {
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = 1;
    image->bgra.assign(static_cast<size_t>(width) * 4, value);
    return image;
}

TEST(ImageCacheTest, StoresOnlyWhenImageAndKeyArePresent) {
    ImageCache cache;
    cache.storeImage(nullptr, "/a.mp4");
    // An image without pixels is refused just like a null image or an empty key.
    cache.storeImage(std::make_shared<platform::Image>(), "/a.mp4");  // no pixels
    cache.storeImage(imageOf(2, 1), "");
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.imageFromKey("/a.mp4"), nullptr);
    EXPECT_EQ(cache.imageFromKey(""), nullptr);

    const auto first = imageOf(2, 1);
    const auto second = imageOf(3, 2);
    cache.storeImage(first, "/a.mp4");
    EXPECT_EQ(cache.imageFromKey("/a.mp4"), first);
    // A second store under the same key replaces the image rather than adding an entry, as the
    // count of 2 below confirms.
    cache.storeImage(second, "/a.mp4");
    EXPECT_EQ(cache.imageFromKey("/a.mp4"), second);
    cache.storeImage(first, "/b.mp4");
    EXPECT_EQ(cache.count(), 2u);

    cache.removeImageForKey("/absent.mp4");
    EXPECT_EQ(cache.count(), 2u);
    cache.removeImageForKey("/a.mp4");
    EXPECT_EQ(cache.imageFromKey("/a.mp4"), nullptr);
    EXPECT_EQ(cache.imageFromKey("/b.mp4"), first);
    cache.clearMemory();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.imageFromKey("/b.mp4"), nullptr);
    EXPECT_EQ(first->bgra.size(), 8u);  // callers keep their images after a clear
}

TEST(ImageCacheTest, SharedImageCacheIsOneInstance) {
    EXPECT_EQ(&ImageCache::sharedImageCache(), &ImageCache::sharedImageCache());
}

// One round of a worker: its own keys, and a key every thread writes, as
// several extractions of one path do. Counts reads that return another
// thread's image.
void workerRound(ImageCache& cache, int t, int& mismatches) {
    for (int k = 0; k < kKeys; ++k) {
        const std::string own = "/t" + std::to_string(t) + "/" + std::to_string(k);
        cache.storeImage(imageOf(1 + k % 7, static_cast<uint8_t>(t)), own);
        const auto back = cache.imageFromKey(own);
        // A hit must carry this thread's value t. A miss is allowed because the clearer may have
        // emptied the cache between the store and the read.
        if (back && back->bgra[0] != t) ++mismatches;  // null: dropped by a clear
        cache.storeImage(imageOf(1, static_cast<uint8_t>(t)), "/shared.mp4");
        cache.imageFromKey("/shared.mp4");
        // Every third key is removed again, which the final count depends on.
        if (k % 3 == 0) cache.removeImageForKey(own);
    }
}

TEST(ImageCacheTest, ManyThreadsStoreReadRemoveAndClear) {
    ImageCache cache;
    std::vector<int> mismatches(kThreads, 0);
    // First the workers run while another thread keeps clearing, then alone.
    for (const bool clearing : {true, false}) {
        std::atomic<bool> done{false};
        // The clearer thread exists in both passes, but it loops only in the first. In the second,
        // its condition is false at once.
        std::thread clearer([&] {
            while (clearing && !done) cache.clearMemory();
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&cache, &mismatches, t] {
                for (int round = 0; round < 3; ++round) workerRound(cache, t, mismatches[t]);
            });
        }
        for (auto& thread : threads) thread.join();
        // Set only after every worker has joined, so the clearer keeps clearing for the whole
        // first pass.
        done = true;
        clearer.join();
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;

    // Only the keys with k % 3 != 0 remain, plus the shared one.
    size_t expected = 1;
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            // The second pass ran without clears, so each surviving key holds its last-round
            // image. Of 200 keys, 67 are multiples of 3, which leaves 133 per thread. With 8
            // threads plus the shared key, the expected count is 1065.
            const auto image =
                cache.imageFromKey("/t" + std::to_string(t) + "/" + std::to_string(k));
            if (k % 3 == 0) {
                EXPECT_EQ(image, nullptr);
            } else {
                ++expected;
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->width, 1 + k % 7);
                EXPECT_EQ(image->bgra[0], t);
            }
        }
    }
    EXPECT_EQ(cache.count(), expected);
    ASSERT_NE(cache.imageFromKey("/shared.mp4"), nullptr);
}

}  // namespace
}  // namespace trevalo
