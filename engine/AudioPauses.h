// The pauses of a recording on the sound's clock: sound captured during a
// pause is left out, and sound after it moves earlier by the pauses before
// it, so the track has no gap where the host stopped its picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace torvane {

class AudioPauses {
  public:
    // Pauses kept apart; older ones are folded together, so sound from
    // before them that arrives that late is dropped.
    static constexpr int kCapacity = 64;

    // Starts a pause at sample `at`; ignored while one is open or before the
    // end of the last. Host thread.
    void open(int64_t at) noexcept;
    // Ends the open pause at sample `at` (not before its start); a pause of
    // no length is forgotten. Ignored without an open pause. Host thread.
    void close(int64_t at) noexcept;

    // Calls piece(skip, count, start) for each stretch of the block of
    // `count` samples from sample `start` that lies outside every pause:
    // `skip` samples into the block, moved to `start` on the track. Audio
    // thread; piece runs under the lock and must not call back.
    template <class Piece>
    void map(int64_t start, int64_t count, Piece piece) const noexcept {
        std::lock_guard lock(lock_);
        int64_t pos = start;
        const int64_t end = start + count;
        int64_t shift = folded_;
        if (pos < floor_) pos = floor_;
        for (int i = 0; i < count_ && pos < end; ++i) {
            const Pause& p = pauses_[i];
            if (p.to <= pos) {
                shift += p.to - p.from;
                continue;
            }
            if (p.from > pos) {
                const int64_t n = std::min(p.from, end) - pos;
                piece(pos - start, n, pos - shift);
                pos += n;
            }
            if (pos == end || p.to == INT64_MAX) return;
            shift += p.to - p.from;
            pos = p.to;
        }
        if (pos < end) piece(pos - start, end - pos, pos - shift);
    }

  private:
    struct Pause {
        int64_t from = 0;
        int64_t to = INT64_MAX;  // open
    };
    mutable std::mutex lock_;
    Pause pauses_[kCapacity];    // lock_; oldest first, the last may be open
    int count_ = 0;              // lock_
    int64_t folded_ = 0;         // lock_; length of the folded pauses
    int64_t floor_ = INT64_MIN;  // lock_; end of the last folded pause
};

}  // namespace torvane
