// Picture quality of the movie writer from captured frame to decoded
// picture, on a desktop-like 1920x1080 picture encoded at best quality
// (4096 kbit/s, a key frame every 20 frames, 20 frames/s), decoded, and each
// picture's luma measured against the exact BT.601 conversion of its frame.
//   scroll  60 frames 50 ms apart, the picture scrolling 6 rows a frame
//   typing  120 frames 41 ms apart (the capture cadence at 20 frames/s), a
//           letter drawn every 5th frame; the other frames are unchanged,
//           and every frame says which rows changed, as the capture does
//   terminal the same typing into a terminal-like picture (dark text on
//           white) instead of the desktop
//   still   120 frames 41 ms apart of the unchanged desktop
// With --whole the writer is not told which rows changed, so it encodes
// every frame. Prints the mean and lowest PSNR, the video's size and the
// CPU time taken.
//   encode_psnr [--scene scroll|typing|terminal|still] [--whole] [OUTPUT.mp4]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "ChangedRows.h"
#include "DesktopFrame.h"
#include "MovieWriter.h"
#include "Mp4Inspect.h"

namespace {

using namespace trevalo;
using namespace trevalo::bench;

constexpr size_t kRowBytes = size_t{kWidth} * 4;

struct Scene {
    int frames = 0;
    int64_t stepMs = 0;
    // Frame `index`, and the rows that changed since the frame before.
    std::function<std::vector<uint8_t>(int index, platform::ChangedRows* changed)> frameAt;
};

Scene still(const std::vector<uint8_t>& desktop) {
    return {120, 41, [&desktop](int index, platform::ChangedRows* changed) {
                if (index == 0) {
                    changed->markAll();
                } else {
                    changed->clear();
                }
                return desktop;
            }};
}

Scene scrolling(const std::vector<uint8_t>& desktop) {
    constexpr int kScroll = 6;
    return {60, 50, [&desktop](int index, platform::ChangedRows* changed) {
                std::vector<uint8_t> frame(desktop.size());
                const auto shift =
                    static_cast<std::ptrdiff_t>(size_t(index * kScroll % kHeight) * kRowBytes);
                std::copy(desktop.begin() + shift, desktop.end(), frame.begin());
                std::copy(desktop.begin(), desktop.begin() + shift, frame.end() - shift);
                changed->markAll();
                return frame;
            }};
}

// A terminal: dark letters on white, a few lines of text at the top.
std::vector<uint8_t> makeTerminal() {
    std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4, 255);
    for (int line = 0; line < 6; ++line)
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 1200 - (line * 37) % 900; ++x) {
                const int cell = x / 10;
                if (x % 10 == 9 || ((x * 7 + y * 3 + cell * 5 + line) % 11) >= 4) continue;
                uint8_t* p = &bgra[size_t(10 + line * 17 + y) * kRowBytes + size_t(x) * 4];
                p[0] = p[1] = p[2] = 20;
            }
    return bgra;
}

// Letters of 9x15 pixels typed along a line of the text area, one every 5th
// frame (5 a second at the capture cadence).
Scene typing(const std::vector<uint8_t>& desktop) {
    constexpr int kEvery = 5;
    constexpr int kLetterW = 9, kLetterH = 15, kTop = 420, kLeft = 100;
    return {120, 41, [&desktop](int index, platform::ChangedRows* changed) {
                std::vector<uint8_t> frame = desktop;
                const int letters = index / kEvery + 1;
                for (int l = 0; l < letters; ++l) {
                    const int x0 = kLeft + l * (kLetterW + 1);
                    for (int y = 0; y < kLetterH; ++y)
                        for (int x = 0; x < kLetterW; ++x) {
                            // A glyph-like pattern that differs per letter.
                            const bool ink = ((x * 7 + y * 3 + l * 5) % 11) < 4;
                            uint8_t* p = &frame[size_t(kTop + y) * kRowBytes + size_t(x0 + x) * 4];
                            p[0] = p[1] = p[2] = ink ? 10 : 250;
                        }
                }
                changed->clear();
                if (index == 0) {
                    changed->markAll();
                } else if (index % kEvery == 0) {
                    changed->mark(kTop, kTop + kLetterH);
                }
                return frame;
            }};
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sceneName = "scroll";
    std::string path =
        (std::filesystem::temp_directory_path() / "trevalo-encode-psnr.mp4").string();
    bool whole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--whole") == 0) {
            whole = true;
        } else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) {
            sceneName = argv[++i];
        } else if (argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr,
                         "usage: encode_psnr [--scene scroll|typing|terminal|still] "
                         "[--whole] [OUTPUT.mp4]\n");
            return 2;
        }
    }
    const std::vector<uint8_t> desktop = sceneName == "terminal" ? makeTerminal() : makeFrame();
    Scene scene;
    if (sceneName == "scroll") {
        scene = scrolling(desktop);
    } else if (sceneName == "still") {
        scene = still(desktop);
    } else if (sceneName == "typing" || sceneName == "terminal") {
        scene = typing(desktop);
    } else {
        std::fprintf(stderr, "unknown scene %s: scroll, typing, terminal or still\n",
                     sceneName.c_str());
        return 2;
    }

    platform::MovieWriter::Settings s;
    s.path = path;
    s.sourceWidth = s.width = kWidth;
    s.sourceHeight = s.height = kHeight;
    s.bitRate = 4096000;
    s.keyFrameInterval = 20;
    s.frameRate = 20;
    const double cpuBefore = cpuSeconds();
    {
        platform::MovieWriter writer(s);
        platform::ChangedRows changed;
        changed.resize(kHeight);
        for (int i = 0; i < scene.frames; ++i) {
            const std::vector<uint8_t> frame = scene.frameAt(i, &changed);
            while (writer.status() == platform::MovieWriter::Status::Writing &&
                   !writer.isReadyForMoreMediaData())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!writer.appendFrame(frame.data(), scene.stepMs * i, 1000,
                                    whole ? nullptr : &changed)) {
                std::fprintf(stderr, "frame %d refused: %s\n", i, writer.error().c_str());
                return 1;
            }
        }
        bool done = false;
        writer.finish([&done] { done = true; });
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double cpu = cpuSeconds() - cpuBefore;
    const test::ProbedVideo video = test::probeVideo(path);
    if (!video.error.empty() || video.lumas.size() != size_t(scene.frames)) {
        std::fprintf(stderr, "%s: %s (%zu pictures)\n", path.c_str(), video.error.c_str(),
                     video.lumas.size());
        return 1;
    }
    double sum = 0;
    double lowest = 1e9;
    platform::ChangedRows ignored;
    ignored.resize(kHeight);
    for (int i = 0; i < scene.frames; ++i) {
        const double p = psnr(video.lumas[size_t(i)], reference(scene.frameAt(i, &ignored)).y);
        sum += p;
        lowest = std::min(lowest, p);
    }
    std::printf(
        "%s: luma PSNR over %d frames: mean %.2f dB, lowest %.2f dB; %.0f KB; "
        "%.2f s of CPU (frames made and encoded)\n",
        sceneName.c_str(), scene.frames, sum / scene.frames, lowest,
        double(std::filesystem::file_size(path)) / 1024, cpu);
    return 0;
}
