// `trevalo record` on a Wayland session: a headless sway, whose background
// is recorded through wlr-screencopy and changes during the recording.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MediaProbe.h"
#include "ProgramRun.h"
#include "SwayServer.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Mean luma of a square of a Y plane away from the logo's corner.
double lumaAt(const std::vector<uint8_t>& luma, int width, int x, int y) {
    double sum = 0;
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx) sum += luma[size_t(y + dy) * width + x + dx];
    return sum / 64;
}

TEST(RecordWayland, WlrScreencopyRecordsTheOutputAndItsChanges) {
    SwayServer sway(SwayOptions{400, 300, "#ff0000"});
    ASSERT_TRUE(sway.ok()) << sway.error();
    const TempDir dir("record-wayland");
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    // A Wayland session only: no $DISPLAY.
    const pid_t pid = spawnProgram(
        {(programFolder() / "trevalo").string(), "record", "--seconds", "4", "--backend", "wlr",
         "--quality", "best"},
        {"WAYLAND_DISPLAY=" + sway.display(), "TREVALO_HOME=" + (dir / "home").string(),
         "HOME=" + dir.path().string(), "PULSE_SERVER=unix:" + (dir / "no-server").string(),
         "TREVALO_PLATFORM_HOST=127.0.0.1:9"},
        out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return recordingBegun(dir / "home" / "Documents"); }));
    std::this_thread::sleep_for(2s);
    std::string output;
    ASSERT_TRUE(sway.swaymsg({"output", "*", "bg", "#00ff00", "solid_color"}, &output)) << output;
    const ProgramRun run = waitForRun(pid, out, err);
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    const ProbedFile f = probeFile(run.lastLine(), true);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const int video = f.streamOf("h264");
    ASSERT_GE(video, 0);
    ASSERT_EQ(f.streams[video].width, 400);
    ASSERT_EQ(f.streams[video].height, 300);
    ASSERT_GT(f.lumas.size(), 40u);
    // BT.601 limited range: red Y 81, green 145.
    EXPECT_NEAR(lumaAt(f.lumas.front(), 400, 300, 20), 81, 6);
    EXPECT_NEAR(lumaAt(f.lumas.back(), 400, 300, 20), 145, 6);
    // The change shows at its time: red up to about 2 s into the file.
    size_t firstGreen = f.lumas.size();
    for (size_t k = 0; k < f.lumas.size(); ++k) {
        if (lumaAt(f.lumas[k], 400, 300, 20) > 113) {
            firstGreen = k;
            break;
        }
    }
    ASSERT_LT(firstGreen, f.lumas.size());
    EXPECT_GT(f.pictures[firstGreen].first, 1.0);
    EXPECT_LT(f.pictures[firstGreen].first, 3.5);
}

}  // namespace
}  // namespace trevalo::test
