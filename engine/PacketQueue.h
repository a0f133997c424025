// The live mode's FIFO of RTMP packets between the producers and the sender.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "torvane_rtmp_handles.h"

namespace torvane {

// Unbounded; every operation holds the mutex for its whole duration and never
// across a send. The queue owns the packets it holds. Thread-safe.
class PacketQueue {
  public:
    // Appends at the end; called by the producers. Returns false (the packet
    // is freed) when the queue could not grow.
    bool push(RtmpPacketPtr packet) noexcept;

    // Removes the front packet and hands it to the caller (the sender), or
    // returns nullptr when the queue is empty.
    RtmpPacketPtr pop() noexcept;

    // Frees every packet held; called by a disconnect.
    void clear() noexcept;

    size_t size() const noexcept;

  private:
    mutable std::mutex mutex_;
    std::deque<RtmpPacketPtr> packets_;
};

}  // namespace torvane
