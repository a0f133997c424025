// `trevalo record` on a black screen while xdotool moves the pointer: the
// decoded pictures show the pointer's image where it was, and none of it
// with --no-cursor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaProbe.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::XcbPtr;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Bright enough to be the pointer's white, on a black screen.
constexpr int kBright = 128;

struct Spot {
    double x = 0, y = 0;
    int pixels = 0;
};

// The centre of the bright pixels of a Y plane, leaving out the logo's
// corner (20 px from the left, 148 rows above the bottom, 144 px square).
Spot brightSpot(const std::vector<uint8_t>& luma) {
    Spot s;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool logo = x >= 16 && x < 20 + 144 + 4 && y >= kHeight - 148 - 4;
            if (logo || luma[size_t(y) * kWidth + x] < kBright) continue;
            s.x += x;
            s.y += y;
            ++s.pixels;
        }
    }
    if (s.pixels) {
        s.x /= s.pixels;
        s.y /= s.pixels;
    }
    return s;
}

// Where the centre of the pointer's white lies from its hotspot, as the
// server shows it.
bool pointerOffset(const std::string& display, double* dx, double* dy) {
    platform::ConnectionPtr conn(xcb_connect(display.c_str(), nullptr));
    if (!conn || xcb_connection_has_error(conn.get())) return false;
    XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        conn.get(), xcb_xfixes_query_version(conn.get(), 4, 0), nullptr));
    XcbPtr<xcb_xfixes_get_cursor_image_reply_t> image(xcb_xfixes_get_cursor_image_reply(
        conn.get(), xcb_xfixes_get_cursor_image(conn.get()), nullptr));
    if (!version || !image) return false;
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const uint32_t p = argb[size_t(y) * image->width + x];
            if (p >> 24 == 0 || (p & 0xff) < kBright) continue;
            sx += x;
            sy += y;
            ++n;
        }
    }
    if (n == 0) return false;
    *dx = sx / n - image->xhot;
    *dy = sy / n - image->yhot;
    return true;
}

class RecordPointer : public ::testing::TestWithParam<bool> {
  protected:
    bool xdotool(const std::vector<std::string>& args) { return xvfb_.xdotool(args); }

    XvfbServer xvfb_{XvfbOptions{kWidth, kHeight, 24, true}};
    TempDir dir_{"record-pointer"};
};

TEST_P(RecordPointer, PicturesShowItWhereXdotoolPutIt) {
    const bool drawn = GetParam();
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    // Places clear of the logo; the pointer is at the first before the start.
    const std::vector<std::pair<int, int>> places{{250, 40}, {60, 30}, {290, 200}};
    ASSERT_TRUE(xdotool({"mousemove", "250", "40"}));
    double dx = 0, dy = 0;
    ASSERT_TRUE(pointerOffset(xvfb_.display(), &dx, &dy));

    const fs::path home = dir_ / "home";
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();
    std::vector<std::string> argv{
        (programFolder() / "trevalo").string(), "record", "--seconds", "4", "--quality", "best"};
    if (!drawn) argv.push_back("--no-cursor");
    const pid_t pid = spawnProgram(
        argv,
        {"DISPLAY=" + xvfb_.display(), "TREVALO_HOME=" + home.string(),
         "HOME=" + dir_.path().string(), "PULSE_SERVER=unix:" + (dir_ / "no-server").string(),
         "TREVALO_PLATFORM_HOST=127.0.0.1:9"},
        out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return recordingBegun(home / "Documents"); }));
    for (size_t k = 1; k < places.size(); ++k) {
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(xdotool(
            {"mousemove", std::to_string(places[k].first), std::to_string(places[k].second)}));
    }
    const ProgramRun run = waitForRun(pid, out, err);
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    const ProbedFile f = probeFile(run.lastLine(), true);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.streams.at(f.streamOf("h264")).width, kWidth);
    ASSERT_GT(f.lumas.size(), 40u);
    std::vector<int> seen(places.size(), 0);
    for (size_t i = 0; i < f.lumas.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Spot s = brightSpot(f.lumas[i]);
        if (!drawn) {
            EXPECT_EQ(s.pixels, 0);
            continue;
        }
        ASSERT_GT(s.pixels, 5) << "no pointer";
        // Its hotspot within 2 px of one of the places.
        bool placed = false;
        for (size_t k = 0; k < places.size(); ++k) {
            if (std::hypot(s.x - dx - places[k].first, s.y - dy - places[k].second) <= 2.0) {
                ++seen[k];
                placed = true;
            }
        }
        EXPECT_TRUE(placed) << "pointer at " << s.x - dx << "," << s.y - dy;
    }
    if (drawn) {
        for (size_t k = 0; k < places.size(); ++k) EXPECT_GT(seen[k], 5) << "place " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cursor, RecordPointer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Drawn" : "NoCursor");
                         });

}  // namespace
}  // namespace trevalo::test
