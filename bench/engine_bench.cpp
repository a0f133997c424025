// Throughput of the media engine's local mode and of its pixel routines.
//   build/bin/engine_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SyntheticMedia.h"
#include "torvane.h"
#include "torvane_video.h"

namespace {

// Measures with Google Benchmark how fast the engine accepts pre-encoded video units and PCM audio
// blocks in local mode, and how fast torvane_rotate32 turns a 1080x1920 32-bit frame compared with
// a plain memcpy of the same frame. Both push benchmarks share one lazily encoded set of forty
// units; each starts the engine, pushes the first unit at 0 ms outside the timed loop, then
// releases the engine and deletes the output file. The pixel benchmarks build a Frame once and
// time only the rotation or copy.
constexpr int kWidth = 1080;
constexpr int kHeight = 1920;
constexpr int kFps = 20;

std::string outputPath() {
    return (std::filesystem::temp_directory_path() / "trevalo-engine-bench.mp4").string();
}

// Forty access units of a moving 1080x1920 picture, encoded once.
const std::vector<std::vector<uint8_t>>& units() {
    // The lambda runs once, on the first call; any encoding failure aborts the whole binary, since
    // the benchmarks index all[0] and all[i] without checks.
    static const auto all = [] {
        trevalo::synth::H264Source source(kWidth, kHeight, kFps, 2048000, kFps);
        std::vector<std::vector<uint8_t>> out(40);
        for (auto& u : out) {
            if (!source.next(u)) std::abort();
        }
        return out;
    }();
    return all;
}

void startEngine() {
    if (torvane_init(kWidth, kHeight, 2048000, kFps, 96000, 32000, 2, nullptr,
                     outputPath().c_str()) != TORVANE_OK) {
        std::abort();
    }
}

void BM_PushVideo(benchmark::State& state) {
    const auto& all = units();
    startEngine();
    torvane_push_video(all[0].data(), static_cast<int32_t>(all[0].size()), 0);
    uint32_t ms = 0;
    size_t i = 1;
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto& u = all[i];
        // Timestamps advance 50 ms per unit, which matches kFps = 20 (1000 / 20 = 50).
        ms += 50;
        benchmark::DoNotOptimize(torvane_push_video(u.data(), static_cast<int32_t>(u.size()), ms));
        bytes += static_cast<int64_t>(u.size());
        // Wraps from 39 back to 1, not 0, so unit 0 is pushed only once, before the loop.
        i = i + 1 < all.size() ? i + 1 : 1;
    }
    torvane_release();
    std::filesystem::remove(outputPath());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PushVideo)->Unit(benchmark::kMicrosecond);

void BM_PushAudio(benchmark::State& state) {
    const auto& all = units();
    startEngine();
    torvane_push_video(all[0].data(), static_cast<int32_t>(all[0].size()), 0);
    const auto pcm = trevalo::synth::sineStereo(440.0, 32000, 3201, 0);
    std::vector<uint8_t> block(12804);
    // 3201 frames at 4 bytes each make 12804 bytes; the copy takes that many bytes from the start
    // of pcm's storage.
    std::memcpy(block.data(), pcm.data(), block.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(torvane_push_audio(block.data(), 12804));
    }
    torvane_release();
    std::filesystem::remove(outputPath());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 12804);
}
BENCHMARK(BM_PushAudio)->Unit(benchmark::kMicrosecond);

struct Frame {
    std::vector<uint32_t> src = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint32_t> dst = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight);
    Frame() {
        // The product wraps modulo 2^32, which gives neighbouring pixels varied values.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
    }
};

void BM_Rotate32(benchmark::State& state) {
    Frame f;
    const auto degrees = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        torvane_rotate32(f.src.data(), kWidth, kHeight, f.dst.data(), degrees);
        // Makes the writes to dst count as observed, so the rotation or copy is not optimized
        // away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.src.size() * 4));
}
// Each angle runs as a separate benchmark, with state.range(0) set to 90, 180 or 270.
BENCHMARK(BM_Rotate32)->Arg(90)->Arg(180)->Arg(270)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        std::memcpy(f.dst.data(), f.src.data(), f.src.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.src.size() * 4));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
