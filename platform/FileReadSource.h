// Runs a handler on a serial queue whenever a regular file holds bytes beyond
// its descriptor's read offset: at once when the file grows (inotify), and
// again every few milliseconds while unread bytes remain, so a handler that
// left an incomplete record is retried.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SerialQueue.h"

namespace trevalo {

class FileReadSource {
  public:
    // fd is borrowed and must stay open until cancel() returns; the handler
    // runs on queue, never twice at a time, and reads from fd itself.
    FileReadSource(std::string path, int fd, SerialQueue& queue, std::function<void()> handler);
    ~FileReadSource();
    FileReadSource(const FileReadSource&) = delete;
    FileReadSource& operator=(const FileReadSource&) = delete;

    // Starts watching. Any thread.
    void resume();

    // Stops watching: no handler starts after it returns. Any thread, also
    // the queue's own.
    void cancel();

  private:
    void watch();
    bool hasUnreadBytes() const;

    // Set by the constructor; read by the watching thread.
    std::string path_;
    int fd_;
    SerialQueue& queue_;
    // Shared with the queued runs, which may outlive the source.
    struct State {
        std::function<void()> handler;  // set by the constructor
        std::atomic<bool> cancelled{false};
        std::atomic<bool> pending{false};  // a run is queued and has not started
    };
    std::shared_ptr<State> state_;
    int inotify_ = -1;  // set by the constructor; read by the watching thread
    int wakeFd_ = -1;   // set by the constructor; written by cancel, polled by the watching thread
    // The watching thread; a handler may cancel while resume still returns.
    std::mutex threadLock_;
    std::thread thread_;  // threadLock_
};

}  // namespace trevalo
