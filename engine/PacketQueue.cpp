/*
 * Wraps a deque of RTMP packets in one mutex: push appends at the back, pop moves out the front,
 * clear empties it and size counts it. Each method catches any exception, such as a failed lock or
 * allocation, and returns false, nullptr or 0 instead.
 */
#include "PacketQueue.h"

#include <new>
#include <utility>

namespace torvane {

bool PacketQueue::push(RtmpPacketPtr packet) noexcept {
    try {
        std::lock_guard lock(mutex_);
        packets_.push_back(std::move(packet));
        return true;
    } catch (...) {
        return false;
    }
}

RtmpPacketPtr PacketQueue::pop() noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (packets_.empty()) return nullptr;
        RtmpPacketPtr front = std::move(packets_.front());
        packets_.pop_front();
        return front;
    } catch (...) {
        return nullptr;
    }
}

void PacketQueue::clear() noexcept {
    std::deque<RtmpPacketPtr> dropped;
    try {
        std::lock_guard lock(mutex_);
        // The swap takes every packet out at once; if locking throws, nothing is dropped.
        dropped.swap(packets_);
    } catch (...) {
    }
    // The packets are freed here, outside the lock.
}

size_t PacketQueue::size() const noexcept {
    try {
        std::lock_guard lock(mutex_);
        return packets_.size();
    } catch (...) {
        return 0;
    }
}

}  // namespace torvane
