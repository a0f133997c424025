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

#include "DesktopFrame.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace trevalo::bench;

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
