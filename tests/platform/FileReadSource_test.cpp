/*
 * Checks that a FileReadSource runs its handler on a SerialQueue as a temporary file grows, using
 * one stdio stream to write the file and a separate read-only descriptor for the handler to read.
 * The fixture opens both before each test, then closes them and removes the file afterwards. The
 * first test checks three things: a growing file is followed, bytes the handler seeks back over
 * are offered again, and nothing runs after cancel. The second checks that cancel called inside
 * the handler stops later runs even with a byte left unread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "FileReadSource.h"
#include "SerialQueue.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

using test::eventually;

class FileReadSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running in parallel from sharing one
        // file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("read-source-" + std::to_string(getpid()) + ".bin"))
                    .string();
        writer_ = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(writer_, nullptr);
        fd_ = open(path_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        std::fclose(writer_);
        close(fd_);
        std::filesystem::remove(path_);
    }
    void append(const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), writer_);
        // The flush moves the bytes out of the stdio buffer into the file, so reads through fd_
        // see them.
        std::fflush(writer_);
    }

    std::string path_;
    std::FILE* writer_ = nullptr;
    int fd_ = -1;
};

// Reads records "<digit>" + that many bytes; an incomplete one is left unread.
TEST_F(FileReadSourceTest, FollowsAGrowingFileAndRetriesIncompleteRecords) {
    SerialQueue queue("reader");
    std::mutex m;
    std::string records;
    FileReadSource source(path_, fd_, queue, [&] {
        char head = 0;
        while (read(fd_, &head, 1) == 1) {
            const int n = head - '0';
            std::string body(static_cast<size_t>(n), '\0');
            const ssize_t got = read(fd_, body.data(), body.size());
            if (got != n) {
                // Rewinds over the head and whatever part of the body was read, so the next run
                // starts at the head again. With "2x": got is 1, so the seek goes back 2 bytes,
                // and after "y1z" arrives, "2xy" is read whole.
                lseek(fd_, -(1 + std::max<ssize_t>(got, 0)), SEEK_CUR);
                return;
            }
            std::lock_guard lock(m);
            records += body + "|";
        }
    });
    source.resume();
    append("3abc2x");  // the second record is incomplete
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return records == "abc|";
    }));
    append("y1z");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return records == "abc|xy|z|";
    }));

    source.cancel();
    append("4late");
    // The pause gives a cancelled source time to run wrongly; the empty sync then waits for any
    // run already queued, so the check below would see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.sync([] {});
    std::lock_guard lock(m);
    EXPECT_EQ(records, "abc|xy|z|");
}

TEST_F(FileReadSourceTest, CancelFromTheHandlerStopsFurtherRuns) {
    SerialQueue queue("reader");
    std::atomic<int> runs{0};
    FileReadSource* self = nullptr;
    FileReadSource source(path_, fd_, queue, [&] {
        ++runs;
        self->cancel();  // leaves the byte unread
    });
    self = &source;
    source.resume();
    append("x");
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.sync([] {});
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace trevalo
