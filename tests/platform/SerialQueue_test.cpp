/*
 * Checks a serial task queue: tasks given to async run one at a time and in the order given, sync
 * blocks the caller and, when called from a task already on the queue, runs inline, and a task
 * that throws is logged under the queue's name while later tasks still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "SerialQueue.h"

namespace trevalo {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue("test");
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                // fetch_add returns the count from before this task entered, so anything but 0
                // means another task was still inside.
                if (inside.fetch_add(1) != 0) overlapped = true;
                seen.push_back(i);
                inside.fetch_sub(1);
            });
        }
    }  // the destructor runs what is queued
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncWaitsAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("test");
    std::thread::id taskThread;
    int value = 0;
    queue.sync([&] {
        taskThread = std::this_thread::get_id();
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { value = 7; });  // would deadlock if it queued
    });
    EXPECT_EQ(value, 7);
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, AThrowingTaskIsLoggedAndTheQueueGoesOn) {
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view tag, std::string_view line) {
        lines.push_back(std::string(tag) + ": " + std::string(line));
    });
    SerialQueue queue("reader");
    queue.async([] { throw std::runtime_error("disk gone"); });
    bool ran = false;
    // Tasks run in order, so this sync returns only after the throwing task has ended and its line
    // has been logged.
    queue.sync([&] { ran = true; });
    setLogSink(previous);
    EXPECT_TRUE(ran);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "reader: task failed: disk gone");
}

}  // namespace
}  // namespace trevalo
