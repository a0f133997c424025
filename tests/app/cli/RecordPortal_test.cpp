// `trevalo record --backend portal` as on a GNOME or KDE session: the
// desktop portal (trevalo-test-portal on a private bus) shares a PipeWire
// node of the test's, whose colour changes during the recording; the
// desktop stops the sharing in one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaInfo.h"
#include "MediaProbe.h"
#include "PipeWireServer.h"
#include "PipeWireVideoSource.h"
#include "ProgramRun.h"
#include "RecordedPicture.h"
#include "TestPortal.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kDarkBlue{0x20, 0x20, 0xa0};
constexpr Rgb kGreen{0x20, 0xe0, 0x20};

// BT.601 limited-range luma of a colour.
double lumaOf(Rgb c) {
    return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
}

class RecordPortal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pipeWire_.ok()) << pipeWire_.error();
        source_ = std::make_unique<PipeWireVideoSource>(pipeWire_.connect(), 400, 300);
        ASSERT_TRUE(source_->ok()) << source_->error();
        source_->setColour(kDarkBlue.r, kDarkBlue.g, kDarkBlue.b);
    }

    void startPortal(TestPortalOptions o) {
        o.node = source_->nodeId();
        o.pipeWireSocket = pipeWire_.socket();
        o.width = 400;
        o.height = 300;
        portal_ = std::make_unique<TestPortal>(o);
        ASSERT_TRUE(portal_->ok()) << portal_->error();
    }

    // Starts `trevalo record --backend portal` with the portal's bus and no
    // display of any kind; `run` names its outputs.
    pid_t record(int seconds, const std::string& run) {
        return spawnProgram(
            {(programFolder() / "trevalo").string(), "record", "--seconds", std::to_string(seconds),
             "--backend", "portal", "--quality", "best"},
            {"DBUS_SESSION_BUS_ADDRESS=" + portal_->busAddress(),
             "XDG_RUNTIME_DIR=" + pipeWire_.runtimeDir(), "TREVALO_HOME=" + home(),
             "HOME=" + dir_.path().string(), "PULSE_SERVER=unix:" + (dir_ / "no-server").string(),
             "TREVALO_PLATFORM_HOST=127.0.0.1:9"},
            (dir_ / (run + ".out")).string(), (dir_ / (run + ".err")).string());
    }

    ProgramRun finish(pid_t pid, const std::string& run) {
        return waitForRun(pid, (dir_ / (run + ".out")).string(), (dir_ / (run + ".err")).string());
    }

    bool begun() const {
        return eventually([&] { return recordingBegun(fs::path(home()) / "Documents"); });
    }

    std::string home() const { return (dir_ / "home").string(); }

    PipeWireServer pipeWire_;
    std::unique_ptr<PipeWireVideoSource> source_;
    std::unique_ptr<TestPortal> portal_;
    TempDir dir_{"record-portal"};
};

// The shared screen is recorded with its change at its time; the portal's
// restore token is kept in the settings and brought to the next recording.
TEST_F(RecordPortal, RecordsTheSharedScreenAndKeepsTheRestoreToken) {
    ASSERT_NO_FATAL_FAILURE(startPortal({.restoreToken = "token_9"}));
    const pid_t pid = record(4, "first");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(begun());
    std::this_thread::sleep_for(2s);
    source_->setColour(kGreen.r, kGreen.g, kGreen.b);
    const ProgramRun run = finish(pid, "first");
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    const ProbedFile f = probeRecording(run.lastLine(), 400, 300);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(f.lumas.size(), 20u);
    EXPECT_NEAR(lumaAt(f.lumas.front(), 400, 300, 20), lumaOf(kDarkBlue), 6);
    EXPECT_NEAR(lumaAt(f.lumas.back(), 400, 300, 20), lumaOf(kGreen), 6);
    EXPECT_NEAR(lumaAt(f.lumas.back(), 400, 200, 150), lumaOf(kGreen), 6);
    // The change shows at its time: dark up to about 2 s into the file.
    const double half = (lumaOf(kDarkBlue) + lumaOf(kGreen)) / 2;
    size_t firstGreen = f.lumas.size();
    for (size_t k = 0; k < f.lumas.size(); ++k) {
        if (lumaAt(f.lumas[k], 400, 300, 20) > half) {
            firstGreen = k;
            break;
        }
    }
    ASSERT_LT(firstGreen, f.lumas.size());
    EXPECT_GT(f.pictures[firstGreen].first, 1.0);
    EXPECT_LT(f.pictures[firstGreen].first, 3.5);
    EXPECT_NE(readText(home() + "/settings.ini").find("portal_restore_token=token_9"),
              std::string::npos)
        << readText(home() + "/settings.ini");

    const pid_t second = record(1, "second");
    ASSERT_GT(second, 0);
    const ProgramRun again = finish(second, "second");
    ASSERT_EQ(again.exitCode(), 0) << again.err;
    EXPECT_GT(platform::mediaDuration(again.lastLine()), 0.5);
    const std::vector<std::string> selected = portal_->calls("SelectSources");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_NE(selected[0].find(" persist_mode=2 restore_token=-"), std::string::npos)
        << selected[0];
    EXPECT_NE(selected[1].find(" persist_mode=2 restore_token=token_9"), std::string::npos)
        << selected[1];
    EXPECT_EQ(portal_->calls("error"), std::vector<std::string>{});
}

// The desktop stops the sharing: the recording ends by itself, says why,
// and its file is finished and named (exit status 3: stopped early, file
// kept).
TEST_F(RecordPortal, StopSharingEndsTheRecordingAndKeepsTheFile) {
    ASSERT_NO_FATAL_FAILURE(startPortal({}));
    const pid_t pid = record(60, "stopped");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(begun());
    std::this_thread::sleep_for(1500ms);
    portal_->stopSharing();
    const ProgramRun run = finish(pid, "stopped");
    EXPECT_EQ(run.exitCode(), 3) << run.err;
    EXPECT_NE(
        run.err.find("trevalo: the recording stopped: the desktop stopped sharing the screen\n"),
        std::string::npos)
        << run.err;
    const ProbedFile f = probeRecording(run.lastLine(), 400, 300);
    ASSERT_FALSE(f.lumas.empty()) << run.out;
    EXPECT_NEAR(lumaAt(f.lumas.back(), 400, 300, 20), lumaOf(kDarkBlue), 6);
    const double duration = platform::mediaDuration(run.lastLine());
    EXPECT_GT(duration, 1.0);
    EXPECT_LT(duration, 30.0);
    // The portal closed the session; it is not closed again.
    EXPECT_EQ(portal_->calls("Close /"), std::vector<std::string>{});
    EXPECT_EQ(portal_->calls("error"), std::vector<std::string>{});
}

}  // namespace
}  // namespace trevalo::test
