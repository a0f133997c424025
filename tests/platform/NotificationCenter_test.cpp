/*
 * Tests NotificationCenter dispatch. Observers of a name run synchronously on the thread that
 * posts it, in the order they were added, and observers of other names are skipped. A removed
 * observer is not called, and an observer may remove itself while it runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NotificationCenter.h"

namespace trevalo {
namespace {

TEST(NotificationCenter, ObserversOfTheNameRunOnThePostingThreadInOrder) {
    NotificationCenter center;
    std::vector<int> calls;
    std::thread::id where;
    center.addObserver("a", [&] {
        calls.push_back(1);
        where = std::this_thread::get_id();
    });
    center.addObserver("b", [&] { calls.push_back(2); });
    center.addObserver("a", [&] { calls.push_back(3); });
    std::thread poster([&] { center.postNotification("a"); });
    const auto posterId = poster.get_id();
    poster.join();
    // Only the two "a" observers ran, 1 before 3, and the "b" observer was skipped.
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_EQ(where, posterId);
}

TEST(NotificationCenter, RemovedObserversAreNotCalledAndMayRemoveThemselves) {
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Token self = 0;
    self = center.addObserver("x", [&] {
        ++calls;
        center.removeObserver(self);  // no deadlock: observers run unlocked
    });
    const auto other = center.addObserver("x", [&] { calls += 10; });
    center.removeObserver(other);
    center.postNotification("x");
    center.postNotification("x");
    // The first post adds 1 and removes self. The second post finds no observer, and "other" was
    // removed before any post, so the total is 1, not 2 or 11.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace trevalo
