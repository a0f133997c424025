// One live connection attempt: the host look-up and the TCP connection of
// torvane_connect, and the bound on everything up to the published stream.
// Internal to engine/.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

struct TorvaneEngine;
struct addrinfo;
struct sockaddr;

namespace torvane {

// How an attempt was cut short.
enum class Cut {
    kNone,
    kTimedOut,     // the connect timeout passed
    kInterrupted,  // torvane_interrupt
    kStopped,      // the engine's release set stop
};

// Clears what torvane_interrupt left in force. Called as torvane_init and
// torvane_release return.
void clear_interrupt();

// The attempt takes the connect timeout (torvane_set_connect_timeout) when it
// is made and ends when the time is up, when torvane_interrupt is called or
// when the engine's stop is set. A watchdog thread shuts the attempt's socket
// down at the time limit or at the stop (it waits on the engine's wake);
// torvane_interrupt shuts it down itself. A shut-down socket makes librtmp's
// reads and writes fail at once. Made, used and destroyed on one thread, the
// one in torvane_connect.
class ConnectAttempt {
  public:
    explicit ConnectAttempt(TorvaneEngine* engine);
    // finish().
    ~ConnectAttempt();
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    // Looks host up and opens a TCP connection to its port; on success *fd
    // receives the connected, blocking socket, owned by the caller, which
    // the attempt watches (through a duplicate) until finish(). Returns 0 or
    // torvane_connect's code (TORVANE_CONNECT_TIMEDOUT,
    // TORVANE_CONNECT_INTERRUPTED) with the calling thread's last error set.
    int32_t open(const char* host, int port, int* fd);

    // Stops the watch; afterwards nothing shuts the socket down. Returns the
    // cut that may have shut it down, kNone when the socket is intact.
    Cut finish();

    // Sets the last error for `cut` and returns torvane_connect's code for it.
    int32_t fail(Cut cut) const;

    // "host:port" as open() was given them.
    const char* where() const { return where_; }

  private:
    Cut cut() const;
    int32_t look_up(const char* host, int port, addrinfo** found);
    int connect_within(int fd, const sockaddr* address, unsigned length) const;
    void watch(int fd);
    void unwatch();
    void run_watchdog();

    TorvaneEngine* const engine_;
    const int32_t timeout_s_;
    const std::chrono::steady_clock::time_point deadline_;
    char where_[272] = {};
    // The socket being connected (a duplicate of the caller's once open()
    // returned), -1 when none. Written by the attempt's thread under the
    // engine's wake_lock, read by the watchdog under it.
    int own_ = -1;
    // own_'s entry in the sockets torvane_interrupt shuts down; nullptr when
    // none. The attempt's thread.
    std::atomic<int>* interrupt_slot_ = nullptr;
    // Set by finish(), under the engine's wake_lock; the watchdog ends.
    bool finished_ = false;
    // The cut the watchdog acted on; written by it under the engine's
    // wake_lock.
    Cut shut_ = Cut::kNone;
    std::thread watchdog_;
};

}  // namespace torvane
