// A serial queue: tasks run one at a time, in order, on one thread of the
// queue's own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace trevalo {

class SerialQueue {
  public:
    explicit SerialQueue(std::string name);
    // Runs the tasks already queued, then stops the thread. Must not be
    // called from a task of this queue.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a task. Any thread. An exception leaving the task is logged.
    void async(std::function<void()> task);

    // Runs a task and waits for it; runs it inline when called on this queue.
    void sync(const std::function<void()>& task);

    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;             // with mutex_: a task or the stop came
    std::deque<std::function<void()>> tasks_;  // mutex_
    bool stopping_ = false;                    // mutex_
    std::thread thread_;                       // set by the constructor; joined by the destructor
};

}  // namespace trevalo
