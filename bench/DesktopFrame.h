// A desktop-like 1920x1080 BGRA frame and the exact BT.601 limited-range
// conversion that the benchmarks measure a picture against.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace trevalo::bench {

// Every helper below assumes this size; both dimensions are even, which the 2x2 chroma averaging
// relies on.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A desktop-like frame: flat areas, gradients, text-like noise.
std::vector<uint8_t> makeFrame() {
    std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4);
    // The fixed seed makes every call return the same frame.
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &bgra[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
            // The top third is a gradient (blue rising across, green rising down, red fixed at
            // 128). The middle third is light grey with about one pixel in seven dark, and the
            // bottom third is random colours.
            if (y < kHeight / 3) {
                // E.g. x = 1919 gives 1919*255/1920 = 254, so the gradient stops one short of 255.
                p[0] = static_cast<uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<uint8_t>(y * 255 / kHeight);
                p[2] = 128;
            } else if (y < 2 * kHeight / 3) {
                const bool ink = (random() % 7) == 0;
                p[0] = p[1] = p[2] = ink ? 20 : 235;
            } else {
                p[0] = static_cast<uint8_t>(random());
                p[1] = static_cast<uint8_t>(random());
                p[2] = static_cast<uint8_t>(random());
            }
            p[3] = 255;
        }
    }
    return bgra;
}

struct Planes {
    // Full-size luma and quarter-size U and V (1920x1080 and 960x540), unpadded, so each plane's
    // stride equals its width.
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kWidth} * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t{kWidth / 2} * (kHeight / 2));
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t{kWidth / 2} * (kHeight / 2));
};

// Exact BT.601 limited range, chroma averaged over 2x2.
Planes reference(const std::vector<uint8_t>& bgra) {
    Planes out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &bgra[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
            // Pixels are stored B, G, R, so p[2] is red. E.g. white gives 16 + 65.481 + 128.553 +
            // 24.966 = 235, and black gives 16.
            out.y[size_t{static_cast<size_t>(y)} * kWidth + x] = static_cast<uint8_t>(
                std::lround(16 + 65.481 * p[2] / 255 + 128.553 * p[1] / 255 + 24.966 * p[0] / 255));
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            // Each of the four pixels adds a quarter, so r, g and b end as the block's mean.
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p =
                        &bgra[(size_t{static_cast<size_t>(2 * y + dy)} * kWidth + 2 * x + dx) * 4];
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
            const size_t i = size_t{static_cast<size_t>(y)} * (kWidth / 2) + x;
            // Each coefficient row sums to zero, so any grey block gives 128 for both U and V.
            out.u[i] = static_cast<uint8_t>(
                std::lround(128 - 37.797 * r / 255 - 74.203 * g / 255 + 112.0 * b / 255));
            out.v[i] = static_cast<uint8_t>(
                std::lround(128 + 112.0 * r / 255 - 93.786 * g / 255 - 18.214 * b / 255));
        }
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    // Identical inputs would divide by zero, so they score 99 dB; e.g. a mean squared error of 1
    // gives 10·log10(65025) ≈ 48.13 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace trevalo::bench
