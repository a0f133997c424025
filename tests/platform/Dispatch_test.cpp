/*
 * Checks the dispatch queues under a QCoreApplication. Main-thread work runs on the event loop's
 * thread, and inline when already there. Global work runs on another thread, which can block on
 * the main loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

#include "Dispatch.h"

namespace trevalo {
namespace {

TEST(Dispatch, MainTasksRunOnTheEventLoopAndGlobalTasksElsewhere) {
    int argc = 1;
    char name[] = "dispatch-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto mainId = std::this_thread::get_id();
    EXPECT_TRUE(dispatch::isMainThread());

    std::thread::id globalId;
    std::thread::id asyncMainId;
    bool syncInline = false;
    dispatch::syncMain([&] { syncInline = true; });  // inline on main
    EXPECT_TRUE(syncInline);

    dispatch::asyncGlobal([&] {
        globalId = std::this_thread::get_id();
        EXPECT_FALSE(dispatch::isMainThread());
        int fromGlobal = 0;
        // Called from the global thread, this returns only after the running event loop has run
        // the task.
        dispatch::syncMain([&] { fromGlobal = 1; });  // waits for the loop
        EXPECT_EQ(fromGlobal, 1);
        dispatch::asyncMain([&] {
            asyncMainId = std::this_thread::get_id();
            app.quit();
        });
    });
    // If quit is never reached, exec returns 1 and the check below fails.
    QTimer::singleShot(10000, &app, [&] { app.exit(1); });  // a bound against hangs
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(asyncMainId, mainId);
    EXPECT_NE(globalId, mainId);
}

}  // namespace
}  // namespace trevalo
