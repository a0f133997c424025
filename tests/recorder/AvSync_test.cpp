#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "MediaProbe.h"
#include "RecorderFixture.h"

namespace trevalo::test {
namespace {

// Times (s) where a signal turns on after at least `quiet` seconds off,
// taken halfway between the last sample off and the first sample on: a
// flash falls somewhere between two captured pictures.
std::vector<double> onsets(const std::vector<std::pair<double, bool>>& samples, double quiet) {
    std::vector<double> out;
    double lastOn = -1e9;
    double lastOff = -1e9;
    for (const auto& [t, on] : samples) {
        if (!on) {
            lastOff = t;
            continue;
        }
        if (t - lastOn > quiet) out.push_back(lastOff > lastOn ? (lastOff + t) / 2 : t);
        lastOn = t;
    }
    return out;
}

// The screen flashes white and a beep plays at the same instants, once a
// second; in the recording the beeps must start with the white pictures.
TEST_F(RecorderTest, SoundAndPictureStayInSync) {
    ASSERT_TRUE(pulse_->useMonitorSource());
    startScene({"--flash"});
    settings_.setInteger(1, "video_level");
    settings_.setBool(false, "record_orientation");
    CSScreenRecorder recorder(options("phone750"));
    record(recorder, std::chrono::seconds(20));

    const ProbedFile f = probeFile(recorder.filePath(), true);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.streams.size(), 2u);
    const auto video = f.packetsOf(1);
    ASSERT_EQ(f.lumas.size(), video.size());
    const double vtick = static_cast<double>(f.streams[1].timeBaseNum) / f.streams[1].timeBaseDen;
    std::vector<std::pair<double, bool>> pictures;
    for (size_t k = 0; k < video.size(); ++k) {
        const auto& y = f.lumas[k];
        const double mean =
            std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
        pictures.emplace_back(static_cast<double>(video[k].pts) * vtick, mean > 128);
    }
    const double audioStart = f.audioStart;
    std::vector<std::pair<double, bool>> sound;
    constexpr size_t kWindow = 64;  // 2 ms
    for (size_t i = 0; i + kWindow <= f.audioLeft.size(); i += kWindow) {
        float peak = 0;
        for (size_t j = i; j < i + kWindow; ++j) peak = std::max(peak, std::fabs(f.audioLeft[j]));
        sound.emplace_back(audioStart + static_cast<double>(i) / 32000.0, peak > 0.1f);
    }

    const auto flashes = onsets(pictures, 0.5);
    const auto beeps = onsets(sound, 0.5);
    ASSERT_GE(flashes.size(), 15u);
    std::vector<double> offsets;  // audio minus video, ms
    for (double v : flashes) {
        const auto nearest = std::min_element(beeps.begin(), beeps.end(), [v](double a, double b) {
            return std::fabs(a - v) < std::fabs(b - v);
        });
        if (nearest != beeps.end() && std::fabs(*nearest - v) < 0.5)
            offsets.push_back((*nearest - v) * 1000);
    }
    ASSERT_GE(offsets.size(), 15u);
    std::string list;
    for (double o : offsets) list += std::to_string(static_cast<int>(std::lround(o))) + " ";
    std::printf("audio minus video (ms): %s\n", list.c_str());
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_LE(std::fabs(median), 40.0) << list;
    // No drift: the first and the last five agree. Each offset carries up to
    // ±25 ms of capture quantisation (a flash falls between two pictures 50 ms
    // apart), so the means differ by up to ~25 ms by chance; a lost 100 ms
    // sound buffer or a clock off by 0.25 % moves them by 50 ms or more.
    const double head = std::accumulate(offsets.begin(), offsets.begin() + 5, 0.0) / 5;
    const double tail = std::accumulate(offsets.end() - 5, offsets.end(), 0.0) / 5;
    EXPECT_LE(std::fabs(tail - head), 50.0) << list;
}

}  // namespace
}  // namespace trevalo::test
