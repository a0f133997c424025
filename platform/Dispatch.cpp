/*
 * Runs tasks on the Qt application's thread, queued or blocking, or on a detached thread; every
 * path goes through runLogged, so no exception leaves a task.
 */
#include "Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <future>
#include <string>
#include <thread>

#include "Log.h"

namespace trevalo::dispatch {
namespace {

// Catches everything, so a throwing task cannot end the event loop or a detached thread.
void runLogged(const std::function<void()>& task, const char* where) {
    try {
        task();
    } catch (const std::exception& e) {
        logLine("dispatch", std::string(where) + " task failed: " + e.what());
    } catch (...) {
        logLine("dispatch", std::string(where) + " task failed");
    }
}

}  // namespace

bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void asyncMain(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        logLine("dispatch", "no application object: a main-thread task was dropped");
        return;
    }
    QMetaObject::invokeMethod(
        app, [task = std::move(task)] { runLogged(task, "main"); }, Qt::QueuedConnection);
}

void syncMain(const std::function<void()>& task) {
    // Inline here because a blocking queued call to the caller's own thread would deadlock.
    if (isMainThread()) {
        runLogged(task, "main");
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        logLine("dispatch", "no application object: a main-thread task was dropped");
        return;
    }
    // Capturing task by reference holds because the caller blocks until the lambda has run.
    QMetaObject::invokeMethod(
        app, [&task] { runLogged(task, "main"); }, Qt::BlockingQueuedConnection);
}

void asyncGlobal(std::function<void()> task) {
    // Detached: nothing joins it, so the task must not rely on the caller's stack.
    std::thread([task = std::move(task)] { runLogged(task, "global"); }).detach();
}

}  // namespace trevalo::dispatch
