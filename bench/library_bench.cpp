// What the recordings list costs: building the list from a folder of real
// recordings (durations are read on the main thread), and one thumbnail.
//   build/bin/library_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ImageCache.h"
#include "MediaInfo.h"
#include "MovieLibrary.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50;

// A folder of kFiles ten-second 1280x720 H.264 recordings, made once.
const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "trevalo-library-bench";
        fs::create_directories(d);
        const fs::path first = d / "recording-00.mp4";
        if (!fs::exists(first)) {
            const std::string make =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=20 -t 10 "
                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                first.string() + "'";
            if (std::system(make.c_str()) != 0) std::abort();
        }
        for (int i = 1; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "recording-%02d.mp4", i);
            if (!fs::exists(d / name)) fs::copy_file(first, d / name);
        }
        return d;
    }();
    return dir;
}

void BM_LoadMovies(benchmark::State& state) {
    trevalo::ImageCache cache;
    trevalo::MovieLibrary library(folder(), cache);
    for (auto _ : state) {
        library.loadMovies();
        if (library.getVideoCount() != kFiles) state.SkipWithError("files missing");
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadMovies)->Unit(benchmark::kMillisecond);

// The row's thumbnail: the first frame, scaled into 200x120.
void BM_Thumbnail(benchmark::State& state) {
    const std::string path = (folder() / "recording-00.mp4").string();
    for (auto _ : state) {
        const trevalo::platform::Image image = trevalo::platform::thumbnailAt(path, 0.0, 200, 120);
        if (image.width == 0) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image.bgra.data());
    }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
