// Picture quality of the movie writer from captured frame to decoded
// picture: 60 frames of a desktop-like 1920x1080 picture scrolling 6 rows a
// frame, encoded at best quality (4096 kbit/s, a key frame every 20 frames,
// 20 frames/s), decoded, and each picture's luma measured against the exact
// BT.601 conversion of its frame. Prints the mean and lowest PSNR.
//   encode_psnr [OUTPUT.mp4]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "DesktopFrame.h"
#include "MovieWriter.h"
#include "Mp4Inspect.h"

int main(int argc, char** argv) {
    using namespace trevalo;
    using namespace trevalo::bench;
    constexpr int kFrames = 60;
    constexpr int kScroll = 6;
    const std::string path =
        argc > 1 ? argv[1]
                 : (std::filesystem::temp_directory_path() / "trevalo-encode-psnr.mp4").string();
    const std::vector<uint8_t> desktop = makeFrame();
    const size_t rowBytes = size_t{kWidth} * 4;
    auto frameAt = [&](int index) {
        std::vector<uint8_t> frame(desktop.size());
        const size_t shift = static_cast<size_t>(index * kScroll % kHeight) * rowBytes;
        std::copy(desktop.begin() + static_cast<std::ptrdiff_t>(shift), desktop.end(),
                  frame.begin());
        std::copy(desktop.begin(), desktop.begin() + static_cast<std::ptrdiff_t>(shift),
                  frame.end() - static_cast<std::ptrdiff_t>(shift));
        return frame;
    };

    platform::MovieWriter::Settings s;
    s.path = path;
    s.sourceWidth = s.width = kWidth;
    s.sourceHeight = s.height = kHeight;
    s.bitRate = 4096000;
    s.keyFrameInterval = 20;
    s.frameRate = 20;
    {
        platform::MovieWriter writer(s);
        for (int i = 0; i < kFrames; ++i) {
            while (writer.status() == platform::MovieWriter::Status::Writing &&
                   !writer.isReadyForMoreMediaData())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::vector<uint8_t> frame = frameAt(i);
            if (!writer.appendFrame(frame.data(), int64_t{50} * i, 1000)) {
                std::fprintf(stderr, "frame %d refused: %s\n", i, writer.error().c_str());
                return 1;
            }
        }
        bool done = false;
        writer.finish([&done] { done = true; });
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const test::ProbedVideo video = test::probeVideo(path);
    if (!video.error.empty() || video.lumas.size() != kFrames) {
        std::fprintf(stderr, "%s: %s (%zu pictures)\n", path.c_str(), video.error.c_str(),
                     video.lumas.size());
        return 1;
    }
    double sum = 0;
    double lowest = 1e9;
    for (int i = 0; i < kFrames; ++i) {
        const double p = psnr(video.lumas[static_cast<size_t>(i)], reference(frameAt(i)).y);
        sum += p;
        lowest = std::min(lowest, p);
    }
    std::printf("luma PSNR over %d frames: mean %.2f dB, lowest %.2f dB\n", kFrames, sum / kFrames,
                lowest);
    return 0;
}
