// Where a screen of one size goes in a picture made for another: stretched
// over it when the screen has the reference size, else fitted at its own
// aspect ratio and centred, with opaque black bars around it. Shared by the
// screen captures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace trevalo::platform {

// A rectangle of a picture.
struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Placement&) const = default;
};

// Where a source of sourceWidth x sourceHeight goes in a width x height
// picture made for a source of the reference size. Any thread.
inline Placement placeFitted(int sourceWidth, int sourceHeight, int referenceWidth,
                             int referenceHeight, int width, int height) {
    if (sourceWidth == referenceWidth && sourceHeight == referenceHeight)
        return {0, 0, width, height};
    const double fit = std::min(static_cast<double>(referenceWidth) / sourceWidth,
                                static_cast<double>(referenceHeight) / sourceHeight);
    const double w = sourceWidth * fit * width / referenceWidth;
    const double h = sourceHeight * fit * height / referenceHeight;
    Placement p;
    p.width = std::clamp(static_cast<int>(std::lround(w)), 1, width);
    p.height = std::clamp(static_cast<int>(std::lround(h)), 1, height);
    p.x = (width - p.width) / 2;
    p.y = (height - p.height) / 2;
    return p;
}

// Opaque black over the BGRA picture outside `p`. Called after the scaler,
// whose vector stores may run a few pixels past the end of a row. Any
// thread.
inline void fillBars(uint8_t* bgra, int width, int height, const Placement& p) {
    constexpr uint32_t kOpaqueBlack = 0xFF000000u;
    auto* pixels = reinterpret_cast<uint32_t*>(bgra);
    for (int y = 0; y < height; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * width;
        if (y < p.y || y >= p.y + p.height) {
            std::fill(row, row + width, kOpaqueBlack);
        } else {
            std::fill(row, row + p.x, kOpaqueBlack);
            std::fill(row + p.x + p.width, row + width, kOpaqueBlack);
        }
    }
}

// Sets every pixel's alpha: a screen has none, and what libswscale writes
// there depends on its conversion path and version. Any thread.
inline void makeOpaque(uint8_t* bgra, int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    for (size_t i = 3; i < bytes; i += 4) bgra[i] = 0xFF;
}

}  // namespace trevalo::platform
