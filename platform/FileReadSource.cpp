/*
 * Runs a thread that notices when the open file has bytes past its current read offset and then
 * queues the handler on the serial queue, with at most one call waiting at a time. inotify modify
 * events, or a 20 ms poll timeout, wake the thread, and the eventfd lets cancel() wake it at once.
 */
#include "FileReadSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"

namespace trevalo {
namespace {
// Retry interval while unread bytes remain or inotify is unavailable.
constexpr int kPollMs = 20;
}  // namespace

FileReadSource::FileReadSource(std::string path, int fd, SerialQueue& queue,
                               std::function<void()> handler)
    : path_(std::move(path)), fd_(fd), queue_(queue), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // If the watch cannot be set, the thread relies on the poll timeout alone.
    if (inotify_ >= 0 && inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY) < 0) {
        close(inotify_);
        inotify_ = -1;
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FileReadSource::~FileReadSource() {
    cancel();
    if (inotify_ >= 0) close(inotify_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void FileReadSource::resume() {
    std::lock_guard lock(threadLock_);
    // Once cancelled, resume() starts no thread again.
    if (!thread_.joinable() && !state_->cancelled) thread_ = std::thread([this] { watch(); });
}

void FileReadSource::cancel() {
    state_->cancelled = true;
    // Waking poll lets join return without waiting out the timeout.
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    // The watching thread takes no lock: joining under it is safe.
    std::lock_guard lock(threadLock_);
    if (thread_.joinable()) thread_.join();
}

bool FileReadSource::hasUnreadBytes() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    const off_t offset = lseek(fd_, 0, SEEK_CUR);
    return offset >= 0 && st.st_size > offset;
}

void FileReadSource::watch() {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    const nfds_t count = inotify_ >= 0 ? 2 : 1;
    char events[4096];
    while (!state_->cancelled) {
        // pending stays true until the queued task runs.
        if (!state_->pending && hasUnreadBytes()) {
            state_->pending = true;
            // The task holds its own State pointer, so it stays valid after destruction.
            queue_.async([state = state_] {
                state->pending = false;
                if (!state->cancelled) state->handler();
            });
        }
        if (poll(fds, count, kPollMs) > 0 && count == 2 && (fds[1].revents & POLLIN)) {
            // Draining the events keeps the next poll from returning at once.
            while (read(inotify_, events, sizeof events) > 0) {
            }
        }
    }
}

}  // namespace trevalo
