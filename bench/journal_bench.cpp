// Cost of the recording journal and its once-a-second flush: the engine
// records in real time (1920x1080 at 30 frames/s, pre-encoded units, and
// sound) with and without the journal, and the process's CPU time and the
// producers' time inside the engine are compared.
//   build/bin/journal_bench [SECONDS] [FOLDER]   (default 60 s in /tmp)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SyntheticMedia.h"
#include "torvane.h"
#include "torvane_journal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kBitrate = 6000000;
constexpr int kPcmBlock = 12804;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double cpu = 0;      // process CPU seconds
    double inside = 0;   // seconds the producers spent inside the engine
    double slowest = 0;  // the longest single push, seconds
};

Figures record(const std::vector<std::vector<uint8_t>>& units, int seconds, const std::string& path,
               bool journal) {
    torvane::set_journal_enabled(journal);
    if (torvane_init(kWidth, kHeight, kBitrate, kFps, 96000, 32000, 2, nullptr, path.c_str()) !=
        TORVANE_OK) {
        std::fprintf(stderr, "journal_bench: %s\n", torvane_last_error());
        std::exit(1);
    }
    std::vector<uint8_t> pcm(kPcmBlock);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
    Figures f;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    int64_t audioMs = 0;
    for (int i = 0; i < seconds * kFps; ++i) {
        const int64_t ms = static_cast<int64_t>(i) * 1000 / kFps;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        const auto& u = units[static_cast<size_t>(i) % units.size()];
        const auto t0 = Clock::now();
        torvane_push_video(u.data(), static_cast<int32_t>(u.size()), static_cast<uint32_t>(ms));
        while (audioMs < ms) {
            torvane_push_audio_at(pcm.data(), kPcmBlock, audioMs);
            audioMs += kPcmBlock * 1000 / (32000 * 4);
        }
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        f.inside += took;
        f.slowest = std::max(f.slowest, took);
    }
    torvane_release();
    f.cpu = cpuSeconds() - cpu0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const std::string path = (folder / "trevalo-journal-bench.mp4").string();

    // Two seconds of a moving picture, encoded once and pushed in a loop.
    trevalo::synth::H264Source source(kWidth, kHeight, kFps, kBitrate, kFps);
    std::vector<std::vector<uint8_t>> units(2 * kFps);
    for (auto& u : units) {
        if (!source.next(u)) return 1;
    }

    std::printf("%d s at %dx%d %d frames/s, %s\n", seconds, kWidth, kHeight, kFps, path.c_str());
    std::printf("%-16s %10s %12s %12s\n", "", "CPU s", "in engine s", "slowest ms");
    for (int round = 0; round < 2; ++round) {
        for (const bool journal : {false, true}) {
            const Figures f = record(units, seconds, path, journal);
            std::printf("%-16s %10.3f %12.3f %12.2f\n", journal ? "with journal" : "without", f.cpu,
                        f.inside, f.slowest * 1000);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(path);
    return 0;
}
