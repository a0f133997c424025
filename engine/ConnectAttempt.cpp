#include "ConnectAttempt.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "TorvaneEngine.h"
#include "torvane.h"
#include "torvane_error.h"
#include "torvane_log.h"
#include "torvane_rtmp.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "torvane_interrupt runs in signal handlers");

// How often a wait for a host look-up looks for a cut.
constexpr std::chrono::milliseconds kLookupSlice{20};

std::atomic<int32_t> g_timeout_s{TORVANE_CONNECT_TIMEOUT_DEFAULT};
// Set by torvane_interrupt, cleared by clear_interrupt.
std::atomic<int> g_interrupted{0};
// The sockets of the attempts in progress, each as socket + 1 (0: a free
// entry). Taken and freed by the attempts; torvane_interrupt shuts down the
// sockets it finds.
constexpr int kInterruptSlots = 8;
std::atomic<int> g_interrupt_slots[kInterruptSlots];
// torvane_interrupt calls that may hold a socket taken from the slots: an
// attempt closes a socket it freed only once none is left.
std::atomic<int> g_interrupting{0};

std::atomic<int>* take_slot(int fd) {
    for (std::atomic<int>& slot : g_interrupt_slots) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1)) return &slot;
    }
    return nullptr;  // an attempt beyond the slots is cut by its checks only
}

void free_slot(std::atomic<int>* slot) {
    slot->store(0);
    while (g_interrupting.load() != 0) std::this_thread::yield();
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// A host name looked up on a thread of its own, so that the attempt need not
// wait for a name server that does not answer. Shared by the attempt and the
// look-up thread; the last to let go frees it.
struct Lookup {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;   // lock
    int rc = 0;          // lock: getaddrinfo's result
    int error = 0;       // lock: errno for EAI_SYSTEM
    AddrInfoPtr result;  // lock
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
                const std::string& service) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const int error = errno;
    std::lock_guard guard(lookup->lock);
    lookup->rc = rc;
    lookup->error = error;
    lookup->result.reset(found);
    lookup->done = true;
    lookup->done_cv.notify_all();
}

void set_lookup_error(const char* host, int rc, int error) {
    switch (rc) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_FAIL:
        case EAI_ADDRFAMILY:
            set_last_error("the host \"%s\" was not found", host);
            break;
        case EAI_SYSTEM:
            set_last_error("the host \"%s\" could not be looked up: %s", host,
                           system_error_text(error));
            break;
        default:
            set_last_error("the host \"%s\" could not be looked up: %s", host, gai_strerror(rc));
            break;
    }
}

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// Blocking again, with send and receive limits a little past the deadline in
// case the watchdog could not be started, and without Nagle's delay as
// librtmp sets it. Returns false with errno set.
bool prepare_for_librtmp(int fd, int32_t timeout_s) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    const timeval limit = {timeout_s + 1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

}  // namespace

void clear_interrupt() {
    g_interrupted.store(0);
}

ConnectAttempt::ConnectAttempt(TorvaneEngine* engine)
    : engine_(engine),
      timeout_s_(g_timeout_s.load()),
      deadline_(Clock::now() + std::chrono::seconds(timeout_s_)) {
    try {
        watchdog_ = std::thread([this] { run_watchdog(); });
    } catch (...) {
        torvane_log("No watchdog for the connection: each socket call is bounded instead");
    }
}

ConnectAttempt::~ConnectAttempt() {
    finish();
}

Cut ConnectAttempt::cut() const {
    if (g_interrupted.load()) return Cut::kInterrupted;
    if (engine_->stop.load()) return Cut::kStopped;
    if (Clock::now() >= deadline_) return Cut::kTimedOut;
    return Cut::kNone;
}

int32_t ConnectAttempt::fail(Cut cut) const {
    switch (cut) {
        case Cut::kTimedOut:
            set_last_error("the server at %s did not answer within %d s", where_, timeout_s_);
            return TORVANE_CONNECT_TIMEDOUT;
        case Cut::kInterrupted:
            set_last_error("the connection attempt was interrupted");
            return TORVANE_CONNECT_INTERRUPTED;
        case Cut::kStopped:
            set_last_error("the connection attempt was ended by the engine's release");
            return TORVANE_CONNECT_INTERRUPTED;
        case Cut::kNone:
            break;
    }
    return TORVANE_OK;
}

void ConnectAttempt::run_watchdog() {
    std::unique_lock lock(engine_->wake_lock);
    engine_->wake.wait_until(lock, deadline_,
                             [this] { return finished_ || engine_->stop.load() != 0; });
    if (finished_) return;
    // Later sockets of this attempt are never connected: cut() sees the
    // same stop or the same clock.
    shut_ = engine_->stop.load() ? Cut::kStopped : Cut::kTimedOut;
    if (own_ >= 0) shutdown(own_, SHUT_RDWR);
}

void ConnectAttempt::watch(int fd) {
    {
        std::lock_guard lock(engine_->wake_lock);
        own_ = fd;
    }
    interrupt_slot_ = take_slot(fd);
}

void ConnectAttempt::unwatch() {
    if (own_ < 0) return;
    if (interrupt_slot_) {
        free_slot(interrupt_slot_);
        interrupt_slot_ = nullptr;
    }
    int fd = -1;
    {
        // The watchdog shuts down only under the lock: once own_ is -1 it
        // never touches this socket again.
        std::lock_guard lock(engine_->wake_lock);
        fd = own_;
        own_ = -1;
    }
    close(fd);
}

Cut ConnectAttempt::finish() {
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(engine_->wake_lock);
            finished_ = true;
        }
        engine_->wake.notify_all();
        watchdog_.join();
    }
    unwatch();
    // An interrupt that found the socket came before it left the slots, so
    // this sees it.
    if (g_interrupted.load()) return Cut::kInterrupted;
    return shut_;
}

int32_t ConnectAttempt::look_up(const char* host, int port, addrinfo** found) {
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // An address needs no look-up.
    if (getaddrinfo(host, service.c_str(), &hints, found) == 0) return TORVANE_OK;

    std::shared_ptr<Lookup> lookup;
    try {
        lookup = std::make_shared<Lookup>();
        std::thread([lookup, name = std::string(host), service] {
            try {
                run_lookup(lookup, name, service);
            } catch (...) {
                // A lock that failed: the attempt runs into its time limit.
            }
        }).detach();
    } catch (...) {
        set_last_error("the host \"%s\" could not be looked up: out of resources", host);
        return TORVANE_CONNECT_TIMEDOUT;
    }
    std::unique_lock lock(lookup->lock);
    Cut why = Cut::kNone;
    // The look-up thread cannot see a cut; the wait looks for one now and then.
    while (!lookup->done && (why = cut()) == Cut::kNone) {
        lookup->done_cv.wait_for(lock, kLookupSlice);
    }
    if (!lookup->done) {
        if (why != Cut::kTimedOut) return fail(why);
        set_last_error("the host \"%s\" could not be looked up within %d s", host, timeout_s_);
        return TORVANE_CONNECT_TIMEDOUT;
    }
    if (lookup->rc != 0) {
        set_lookup_error(host, lookup->rc, lookup->error);
        return TORVANE_CONNECT_TIMEDOUT;
    }
    *found = lookup->result.release();
    return TORVANE_OK;
}

int ConnectAttempt::connect_within(int fd, const sockaddr* address, unsigned length) const {
    if (::connect(fd, address, length) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        const int left = remaining_ms(deadline_);
        if (left == 0 || cut() != Cut::kNone) return ETIMEDOUT;
        pollfd p = {fd, POLLOUT, 0};
        const int n = poll(&p, 1, left);
        if (n < 0 && errno != EINTR) return errno;
        if (n <= 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

int32_t ConnectAttempt::open(const char* host, int port, int* fd) {
    *fd = -1;
    std::snprintf(where_, sizeof where_, "%s:%d", host, port);
    if (const Cut why = cut(); why != Cut::kNone) return fail(why);

    addrinfo* list = nullptr;
    if (const int32_t rc = look_up(host, port, &list); rc != TORVANE_OK) return rc;
    const AddrInfoPtr addresses(list);

    int error = 0;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        const int s =
            socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        watch(s);
        // An interrupt that came before the socket was in the slots is seen
        // here; a later one shuts the socket down and wakes the poll.
        if (const Cut why = cut(); why != Cut::kNone) return fail(why);
        error = connect_within(s, a->ai_addr, a->ai_addrlen);
        if (const Cut why = cut(); why != Cut::kNone) return fail(why);
        if (error == 0) {
            const int handed =
                prepare_for_librtmp(s, timeout_s_) ? fcntl(s, F_DUPFD_CLOEXEC, 0) : -1;
            if (handed >= 0) {
                *fd = handed;
                return TORVANE_OK;
            }
            error = errno;
        }
        unwatch();
    }
    if (error == ECONNREFUSED) {
        set_last_error("nothing listens at %s (connection refused)", where_);
    } else {
        set_last_error("the connection to %s failed: %s", where_, system_error_text(error));
    }
    return TORVANE_CONNECT_TIMEDOUT;
}

}  // namespace torvane

extern "C" int32_t torvane_set_connect_timeout(int32_t seconds) {
    if (seconds < TORVANE_CONNECT_TIMEOUT_MIN || seconds > TORVANE_CONNECT_TIMEOUT_MAX) {
        return TORVANE_ERR_ARGUMENT;
    }
    torvane::g_timeout_s.store(seconds);
    return TORVANE_OK;
}

extern "C" void torvane_interrupt(void) {
    const int saved = errno;
    torvane::g_interrupted.store(1);
    torvane::g_interrupting.fetch_add(1);
    for (std::atomic<int>& slot : torvane::g_interrupt_slots) {
        if (const int taken = slot.load(); taken > 0) shutdown(taken - 1, SHUT_RDWR);
    }
    torvane::g_interrupting.fetch_sub(1);
    errno = saved;
}
