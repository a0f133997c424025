// A facts reader for the library that holds every read of one file until it
// is let go, like a file system that does not answer; other files are read
// for real.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "MediaInfo.h"
#include "MovieLibrary.h"

namespace trevalo::test {

class HeldReader {
  public:
    // Holds the reads of the file named `held` (a file name, no folder).
    explicit HeldReader(std::string held) : held_(std::move(held)) {}

    // The reader to give the library; this object must outlive its reads.
    MovieLibrary::FactsReader reader() {
        return [this](const std::string& path) {
            if (std::filesystem::path(path).filename() == held_) {
                ++heldReads;
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return release_; });
            }
            return platform::mediaFacts(path);
        };
    }
    // Lets the held reads and every later one go on.
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

    std::atomic<int> heldReads{0};  // reads of the held file begun so far

  private:
    const std::string held_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;  // guarded by mutex_
};

}  // namespace trevalo::test
