/*
 * Records the host's pauses in order for map(): open starts a pause only after the last one has
 * ended, and close ends the open pause or drops it when it would have no length.
 */
#include "AudioPauses.h"

#include <algorithm>

namespace torvane {

void AudioPauses::open(int64_t at) noexcept {
    std::lock_guard lock(lock_);
    if (count_ > 0 && (pauses_[count_ - 1].to == INT64_MAX || at < pauses_[count_ - 1].to)) return;
    if (at < floor_) return;
    if (count_ == kCapacity) {
        // When the list is full, the oldest pause is folded away: its length is added to folded_
        // and its end becomes floor_.
        folded_ += pauses_[0].to - pauses_[0].from;
        floor_ = pauses_[0].to;
        std::copy(pauses_ + 1, pauses_ + count_, pauses_);
        --count_;
    }
    pauses_[count_++] = {at, INT64_MAX};
}

void AudioPauses::close(int64_t at) noexcept {
    std::lock_guard lock(lock_);
    if (count_ == 0 || pauses_[count_ - 1].to != INT64_MAX) return;
    Pause& p = pauses_[count_ - 1];
    if (at <= p.from) {
        --count_;
        return;
    }
    p.to = at;
}

}  // namespace torvane
