// `trevalo record` on a Wayland session: a headless sway, whose background
// is recorded through wlr-screencopy and changes during the recording, and
// a flashing window whose beeps stay in time with its flashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MediaProbe.h"
#include "ProgramRun.h"
#include "PulseServer.h"
#include "RecordedPicture.h"
#include "SessionBus.h"
#include "SwayServer.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts `trevalo record --backend wlr --seconds 4` on a Wayland session
// only (no $DISPLAY, no sound server) and waits for its first bytes; the
// pid, or -1 when it did not begin.
pid_t startWlrRecording(const SwayServer& sway, const TempDir& dir) {
    const pid_t pid = spawnProgram(
        {(programFolder() / "trevalo").string(), "record", "--seconds", "4", "--backend", "wlr",
         "--quality", "best"},
        {"WAYLAND_DISPLAY=" + sway.display(), "TREVALO_HOME=" + (dir / "home").string(),
         "HOME=" + dir.path().string(), "PULSE_SERVER=unix:" + (dir / "no-server").string(),
         "TREVALO_PLATFORM_HOST=127.0.0.1:9"},
        (dir / "out").string(), (dir / "err").string());
    if (pid <= 0 || !eventually([&] { return recordingBegun(dir / "home" / "Documents"); }))
        return -1;
    return pid;
}

ProgramRun finishRecording(pid_t pid, const TempDir& dir) {
    return waitForRun(pid, (dir / "out").string(), (dir / "err").string());
}

TEST(RecordWayland, WlrScreencopyRecordsTheOutputAndItsChanges) {
    SwayServer sway(SwayOptions{400, 300, "#ff0000"});
    ASSERT_TRUE(sway.ok()) << sway.error();
    const TempDir dir("record-wayland");
    const pid_t pid = startWlrRecording(sway, dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(2s);
    std::string output;
    ASSERT_TRUE(sway.swaymsg({"output", "*", "bg", "#00ff00", "solid_color"}, &output)) << output;
    const ProgramRun run = finishRecording(pid, dir);
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    const ProbedFile f = probeRecording(run.lastLine(), 400, 300);
    ASSERT_FALSE(HasFailure());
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
    // The compositor sends frames only when the screen changes; the file
    // keeps the capture cadence all the same (best quality: 20 frames a
    // second, a capture once 80 % of the interval has passed).
    std::vector<double> steps;
    for (size_t k = 1; k < f.pictures.size(); ++k)
        steps.push_back(f.pictures[k].first - f.pictures[k - 1].first);
    const double step = SyncFigures::medianOf(steps);
    EXPECT_GE(step, 0.039);
    EXPECT_LE(step, 0.051);
    const double seconds = f.pictures.back().first - f.pictures.front().first;
    EXPECT_GE(static_cast<double>(f.pictures.size()), 10 * seconds);
}

// The compositor's output changes size during a recording: the recording
// goes on at its size. The compositor goes away: the recording stops with
// the reason, and what was recorded plays.
TEST(RecordWayland, ASizeChangeGoesOnAndALostCompositorStopsWithItsReason) {
    struct Case {
        const char* name;
        bool killed;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"output resized", false, 0, ""},
        {"compositor killed", true, 3,
         "the recording stopped: the screen cannot be captured: the Wayland compositor went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayServer sway(SwayOptions{400, 300, "#ff0000"});
        ASSERT_TRUE(sway.ok()) << sway.error();
        const TempDir dir("record-wayland-end");
        const pid_t pid = startWlrRecording(sway, dir);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(1500ms);
        if (c.killed) {
            sway.kill();
        } else {
            std::string output;
            ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "resolution", "640x480"}, &output))
                << output;
        }
        const ProgramRun run = finishRecording(pid, dir);
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        const ProbedFile f = probeRecording(run.lastLine(), 400, 300);
        ASSERT_FALSE(f.pictures.empty()) << run.out;
        EXPECT_GT(f.pictures.back().first, c.killed ? 1.0 : 3.0);
    }
}

// A full-screen window flashes white and beeps at the same instants (the
// beeps played into the sound server's sink, whose monitor is the
// microphone): the beeps stay in time with the flashes in the file.
TEST(RecordWayland, SoundFollowsTheWaylandPicture) {
    SwayServer sway(SwayOptions{480, 320, "#000000"});
    ASSERT_TRUE(sway.ok()) << sway.error();
    PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const TempDir dir("record-wayland-sync");
    const std::vector<std::string> env = {"WAYLAND_DISPLAY=" + sway.display(),
                                          "PULSE_SERVER=" + pulse.server(),
                                          "HOME=" + dir.path().string()};
    const pid_t scene = spawnProgram(
        {(programFolder() / "trevalo-scene").string(), "--wayland", "--flash", "--seconds", "30"},
        env, (dir / "scene.out").string(), (dir / "scene.err").string());
    ASSERT_GT(scene, 0);
    std::vector<std::string> recordEnv = env;
    recordEnv.push_back("TREVALO_HOME=" + (dir / "home").string());
    recordEnv.push_back("TREVALO_PLATFORM_HOST=127.0.0.1:9");
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    // The window is up once the screen is no longer the background.
    std::this_thread::sleep_for(1s);
    const pid_t pid = spawnProgram({(programFolder() / "trevalo").string(), "record", "--seconds",
                                    "12", "--backend", "wlr", "--quality", "best"},
                                   recordEnv, out, err);
    ASSERT_GT(pid, 0);
    const ProgramRun run = waitForRun(pid, out, err);
    pid_t sceneLeft = scene;
    stopChild(sceneLeft);
    ASSERT_EQ(run.exitCode(), 0) << run.err << readText(dir / "scene.err");

    const ProbedFile f = probeFile(run.lastLine());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const SyncFigures s = measureSync(f);
    std::string offsets;
    for (const auto& [flash, ms] : s.offsets) offsets += std::to_string(std::lround(ms)) + " ";
    std::printf("[wayland] audio minus video (ms): %s; median %.0f ms\n", offsets.c_str(),
                s.median);
    EXPECT_LE(std::fabs(s.audioStart - s.firstVideo), 0.1);
    EXPECT_LE(std::fabs(s.audioEnd - s.videoEnd), 0.1);
    ASSERT_GE(s.offsets.size(), 7u) << offsets;
    EXPECT_LE(std::fabs(s.median), 40.0) << offsets;
    EXPECT_LE(std::fabs(s.shift), 0.1);
}

}  // namespace
}  // namespace trevalo::test
