// Where work runs: the main thread (the Qt event loop of the application) or
// a background thread of its own.
#pragma once

#include <functional>

namespace trevalo::dispatch {

// True on the thread that runs the application's event loop.
bool isMainThread();

// Queues a task to the main thread's event loop. Any thread. Without a
// running application object the task is dropped with a log line.
void asyncMain(std::function<void()> task);

// Runs a task on the main thread and waits for it; inline when called on the
// main thread. Any thread.
void syncMain(const std::function<void()>& task);

// Runs a task on a background thread of its own (the global queue). Any
// thread. An exception leaving the task is logged.
void asyncGlobal(std::function<void()> task);

}  // namespace trevalo::dispatch
