// The application as far as crashes go, for the crash tests: an application
// object with the crash handler installed and an observer of the crash
// notification that prints a marker line to standard error.
//
//   trevalo-test-crash-child exception     throws out of a main-thread event
//   trevalo-test-crash-child null-pointer  writes through a null pointer
//   trevalo-test-crash-child worker-null-pointer   the same on a worker thread
//   trevalo-test-crash-child cancel-all    the next start: cancels the local
//                                          notifications and exits with 0
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "LocalNotification.h"
#include "NotificationCenter.h"
#include "UncaughtExceptionHandler.h"

namespace {

// A real null pointer store: the compiler cannot see the pointer's value.
void writeThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the fault under test
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: trevalo-test-crash-child <mode>\n");
        return 2;
    }
    const char* mode = argv[1];
    if (std::strcmp(mode, "cancel-all") == 0) {
        trevalo::LocalNotification::cancelAll();
        return 0;
    }
    std::function<void()> fault;
    if (std::strcmp(mode, "exception") == 0) {
        fault = [] { throw std::runtime_error("thrown on the main thread"); };
    } else if (std::strcmp(mode, "null-pointer") == 0) {
        fault = writeThroughNull;
    } else if (std::strcmp(mode, "worker-null-pointer") == 0) {
        fault = [] { std::thread(writeThroughNull).detach(); };
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    const std::thread::id mainId = std::this_thread::get_id();
    trevalo::NotificationCenter::defaultCenter().addObserver(
        trevalo::kCrashNotificationName, [mainId] {
            std::fprintf(stderr, "CRASH-OBSERVED on-main=%d\n",
                         std::this_thread::get_id() == mainId);
        });
    trevalo::installUncaughtExceptionHandler();
    QTimer::singleShot(0, &app, fault);
    QTimer::singleShot(30000, &app, [&app] { app.exit(1); });  // a bound against hangs
    return app.exec();
}
