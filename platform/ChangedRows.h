// The rows of a picture that changed, kept in bands of kBandRows rows: what a
// capture copied and what a conversion must redo. Sized once for a picture
// height; marking and reading allocate nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace trevalo::platform {

class ChangedRows {
  public:
    // Even, so that a band starts on a row of 4:2:0 chroma.
    static constexpr int kBandRows = 16;

    // For a picture of `height` rows, everything changed. Allocates only
    // when the picture is taller than before.
    void resize(int height) {
        height_ = std::max(height, 0);
        bands_.assign(static_cast<size_t>((height_ + kBandRows - 1) / kBandRows), 1);
    }

    int height() const { return height_; }

    void markAll() { std::fill(bands_.begin(), bands_.end(), 1); }
    void clear() { std::fill(bands_.begin(), bands_.end(), 0); }

    // Rows [top, bottom), clipped to the picture.
    void mark(int top, int bottom) {
        top = std::max(top, 0);
        bottom = std::min(bottom, height_);
        if (top >= bottom) return;
        for (int b = top / kBandRows; b <= (bottom - 1) / kBandRows; ++b)
            bands_[static_cast<size_t>(b)] = 1;
    }

    // Adds the changes of a picture of the same height; one of another
    // height counts as everything changed.
    void add(const ChangedRows& other) {
        if (other.bands_.size() != bands_.size()) {
            markAll();
            return;
        }
        for (size_t b = 0; b < bands_.size(); ++b) bands_[b] |= other.bands_[b];
    }

    bool any() const { return std::find(bands_.begin(), bands_.end(), 1) != bands_.end(); }

    // True when a row of [top, bottom), clipped to the picture, changed.
    bool anyIn(int top, int bottom) const {
        top = std::max(top, 0);
        bottom = std::min(bottom, height_);
        if (top >= bottom) return false;
        return std::find(bands_.begin() + top / kBandRows,
                         bands_.begin() + (bottom - 1) / kBandRows + 1,
                         1) != bands_.begin() + (bottom - 1) / kBandRows + 1;
    }
    bool all() const { return std::find(bands_.begin(), bands_.end(), 0) == bands_.end(); }

    // Calls f(top, bottom) for each run of changed rows [top, bottom), top to
    // bottom; the last run ends at the picture's last row.
    template <typename F>
    void forEachRun(F&& f) const {
        const int n = static_cast<int>(bands_.size());
        for (int b = 0; b < n;) {
            if (!bands_[static_cast<size_t>(b)]) {
                ++b;
                continue;
            }
            const int first = b;
            while (b < n && bands_[static_cast<size_t>(b)]) ++b;
            f(first * kBandRows, std::min(b * kBandRows, height_));
        }
    }

  private:
    int height_ = 0;
    std::vector<uint8_t> bands_;  // 1: the band changed
};

}  // namespace trevalo::platform
