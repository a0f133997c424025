// avsync_probe: sound-to-picture sync of a recording of `trevalo-scene
// --flash`: the offsets of the flashes, their drift, and where the sound
// track starts and ends against the picture track.
//   avsync_probe FILE.mp4
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "MediaProbe.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: avsync_probe FILE.mp4\n");
        return 2;
    }
    const trevalo::test::ProbedFile file = trevalo::test::probeFile(argv[1]);
    if (!file.error.empty()) {
        std::fprintf(stderr, "avsync_probe: %s\n", file.error.c_str());
        return 1;
    }
    const trevalo::test::SyncFigures s = trevalo::test::measureSync(file);
    std::printf("video %.3f..%.3f s, audio %.3f..%.3f s, decode errors %d\n", s.firstVideo,
                s.videoEnd, s.audioStart, s.audioEnd, file.decodeErrors);
    std::printf("first audio - first video %.0f ms, last audio - last video %.0f ms\n",
                (s.audioStart - s.firstVideo) * 1000, (s.audioEnd - s.videoEnd) * 1000);
    std::printf("flashes %zu, with their sound %zu, median audio - video %.1f ms\n",
                s.flashes.size(), s.offsets.size(), s.median);
    if (s.offsets.size() < 10) return 1;
    // Least-squares line of the offset against the flash time.
    const double n = static_cast<double>(s.offsets.size());
    double st = 0, so = 0, stt = 0, sto = 0;
    for (const auto& [t, ms] : s.offsets) {
        st += t;
        so += ms;
        stt += t * t;
        sto += t * ms;
    }
    const double slope = (n * sto - st * so) / (n * stt - st * st);  // ms per s
    const double intercept = (so - slope * st) / n;
    const double first = s.offsets.front().first;
    const double last = s.offsets.back().first;
    auto meanOf = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += s.offsets[i].second;
        return sum / static_cast<double>(to - from);
    };
    const size_t k = 5;
    std::printf("offset at the start (first %zu) %.1f ms, at the end (last %zu) %.1f ms\n", k,
                meanOf(0, k), k, meanOf(s.offsets.size() - k, s.offsets.size()));
    std::printf("fitted offset at %.0f s %.1f ms, at %.0f s %.1f ms\n", first,
                intercept + slope * first, last, intercept + slope * last);
    std::printf("drift %.2f ms/min\n", slope * 60);
    // One line for scripts: start, end, median (ms), drift (ms/min), and the
    // sound track's start and end against the picture's (ms).
    std::printf("figures %.1f %.1f %.1f %.2f %.0f %.0f\n", meanOf(0, k),
                meanOf(s.offsets.size() - k, s.offsets.size()), s.median, slope * 60,
                (s.audioStart - s.firstVideo) * 1000, (s.audioEnd - s.videoEnd) * 1000);
    return 0;
}
