/*
 * Runs tasks on one thread the queue owns: async appends under mutex_ and wakes it, run calls one
 * task at a time with the lock released, and the destructor sets stopping_ and joins.
 */
#include "SerialQueue.h"

#include <exception>

#include "Log.h"
#include "ThreadName.h"

namespace trevalo {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    // On the queue's own thread the task runs inline; waiting instead would block the only thread
    // that could run it.
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        try {
            task();
        } catch (...) {
            // done is set on both paths so the caller is released even when the task throws; the
            // rethrown exception reaches run, which logs it, and sync's caller never sees it.
            std::lock_guard lock(doneMutex);
            done = true;
            doneWake.notify_one();
            throw;
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
    setThreadName(name_.c_str());
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            logLine(name_, std::string("task failed: ") + e.what());
        } catch (...) {
            logLine(name_, "task failed");
        }
        lock.lock();
    }
}

}  // namespace trevalo
