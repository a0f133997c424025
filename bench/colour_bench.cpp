// The movie writer's colour conversion of one captured 1920x1080 BGRA frame
// into the encoder's 4:2:0 picture: libswscale after a copy into the queue
// (the writer's earlier path) against libyuv straight into the picture (the
// path it takes now). Each reports the luma and chroma PSNR of its result
// against an exact BT.601 limited-range conversion of the same frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <libyuv/convert.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A desktop-like frame: flat areas, gradients, text-like noise.
std::vector<uint8_t> makeFrame() {
    std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4);
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &bgra[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
            if (y < kHeight / 3) {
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
            out.y[size_t{static_cast<size_t>(y)} * kWidth + x] = static_cast<uint8_t>(
                std::lround(16 + 65.481 * p[2] / 255 + 128.553 * p[1] / 255 + 24.966 * p[0] / 255));
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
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
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void report(benchmark::State& state, const Planes& got, const Planes& want) {
    state.counters["psnr_y_dB"] = psnr(got.y, want.y);
    state.counters["psnr_uv_dB"] = (psnr(got.u, want.u) + psnr(got.v, want.v)) / 2;
}

void BM_CopyThenSwscale(benchmark::State& state) {
    const std::vector<uint8_t> frame = makeFrame();
    std::vector<uint8_t> slot(frame.size());
    Planes out;
    SwsContext* sws =
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                       SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {kWidth, kWidth / 2, kWidth / 2};
    for (auto _ : state) {
        std::memcpy(slot.data(), frame.data(), frame.size());
        const uint8_t* src[1] = {slot.data()};
        const int srcStride[1] = {kWidth * 4};
        sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    report(state, out, reference(frame));
}
BENCHMARK(BM_CopyThenSwscale)->Unit(benchmark::kMillisecond);

void BM_LibyuvIntoThePicture(benchmark::State& state) {
    const std::vector<uint8_t> frame = makeFrame();
    Planes out;
    for (auto _ : state) {
        libyuv::ARGBToI420(frame.data(), kWidth * 4, out.y.data(), kWidth, out.u.data(), kWidth / 2,
                           out.v.data(), kWidth / 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    report(state, out, reference(frame));
}
BENCHMARK(BM_LibyuvIntoThePicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
