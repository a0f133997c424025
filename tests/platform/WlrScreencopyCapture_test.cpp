#include "WlrScreencopyCapture.h"

#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ChangedRows.h"
#include "ScreencopyServer.h"
#include "SwayServer.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

using test::SwayServer;

// The background of the test compositor, #3366cc.
struct Bgr {
    int b, g, r;
};
constexpr Bgr kBackground{0xcc, 0x66, 0x33};
constexpr Bgr kBlack{0, 0, 0};

// libswscale's fast bilinear scaling is off by up to 3 per channel (most in
// its last rows).
bool near(const uint8_t* p, Bgr c, int tolerance = 4) {
    return std::abs(p[0] - c.b) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
           std::abs(p[2] - c.r) <= tolerance && p[3] == 0xFF;
}

// Where a picture differs from what is expected: the background inside
// `inside` (x, y, w, h), black outside. Empty when it matches.
std::string mismatch(const std::vector<uint8_t>& bgra, int width, int height, int x0, int y0, int w,
                     int h) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            if (!near(p, in ? kBackground : kBlack)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " of " +
                       std::to_string(width) + " x " + std::to_string(height) + " is BGRA " +
                       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                       std::to_string(p[2]) + "," + std::to_string(p[3]) + ", expected " +
                       (in ? "the background" : "black");
            }
        }
    }
    return {};
}

class WlrScreencopyCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sway_.ok()) << sway_.error();
        std::string error;
        capture_ = WlrScreencopyCapture::open(sway_.display(), &error);
        ASSERT_TRUE(capture_) << error;
    }

    // Captures until the picture matches (the background client draws a
    // moment after the output appears or changes), and returns what is
    // left wrong then.
    std::string captureUntilMatching(int width, int height, int x0, int y0, int w, int h,
                                     ChangedRows* changed = nullptr) {
        picture_.assign(static_cast<size_t>(width) * height * 4, 0);
        std::string wrong = "no capture";
        test::eventually(
            [&] {
                if (!capture_->captureInto(picture_.data(), width, height, changed)) {
                    wrong = "capture failed: " + capture_->error();
                    return false;
                }
                wrong = mismatch(picture_, width, height, x0, y0, w, h);
                return wrong.empty();
            },
            std::chrono::seconds(20));
        return wrong;
    }

    SwayServer sway_;
    std::unique_ptr<WlrScreencopyCapture> capture_;
    std::vector<uint8_t> picture_;
};

struct SizeCase {
    int width, height;
};

// The output at its own size, halved, enlarged, and at another aspect
// ratio (stretched: the output as opened is the reference), with and
// without the rows changed being asked.
TEST_F(WlrScreencopyCaptureTest, CapturesTheOutputScaledToAnySize) {
    EXPECT_EQ(capture_->screenWidth(), 640);
    EXPECT_EQ(capture_->screenHeight(), 480);
    EXPECT_EQ(capture_->outputName(), "HEADLESS-1");
    EXPECT_FALSE(capture_->tracksChanges());
    const SizeCase cases[] = {{640, 480}, {320, 240}, {1280, 960}, {1088, 1920}, {642, 482}};
    for (const SizeCase& c : cases) {
        for (const bool withChanged : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                         (withChanged ? " with changed rows" : ""));
            ChangedRows changed;
            EXPECT_EQ(captureUntilMatching(c.width, c.height, 0, 0, c.width, c.height,
                                           withChanged ? &changed : nullptr),
                      "");
            if (withChanged) {
                EXPECT_EQ(changed.height(), c.height);
            }
        }
    }
}

// At the output's own size, a capture into the same picture writes only the
// bands of rows that differ from the last one, and those the caller marked:
// none on a still output, the marked band again, all after a change.
TEST_F(WlrScreencopyCaptureTest, WritesOnlyTheRowsThatChanged) {
    ChangedRows changed;
    ASSERT_EQ(captureUntilMatching(640, 480, 0, 0, 640, 480, &changed), "");
    changed.clear();
    ASSERT_TRUE(capture_->captureInto(picture_.data(), 640, 480, &changed)) << capture_->error();
    EXPECT_FALSE(changed.any());
    // The caller drew over rows 40..41 and says so: they are written again.
    std::fill_n(picture_.begin() + 40 * 640 * 4, 2 * 640 * 4, uint8_t{0x7f});
    changed.mark(40, 42);
    ASSERT_TRUE(capture_->captureInto(picture_.data(), 640, 480, &changed)) << capture_->error();
    EXPECT_TRUE(changed.anyIn(32, 48));
    EXPECT_FALSE(changed.anyIn(0, 32));
    EXPECT_FALSE(changed.anyIn(48, 480));
    EXPECT_EQ(mismatch(picture_, 640, 480, 0, 0, 640, 480), "");
    // Another picture is written whole.
    std::vector<uint8_t> other(picture_.size(), 0);
    changed.clear();
    ASSERT_TRUE(capture_->captureInto(other.data(), 640, 480, &changed)) << capture_->error();
    EXPECT_TRUE(changed.all());
    EXPECT_EQ(mismatch(other, 640, 480, 0, 0, 640, 480), "");
    // A new background: every band differs.
    std::string output;
    ASSERT_TRUE(sway_.swaymsg({"output", "*", "bg", "#00ff00", "solid_color"}, &output)) << output;
    bool allChanged = false;
    test::eventually(
        [&] {
            changed.clear();
            if (!capture_->captureInto(other.data(), 640, 480, &changed)) return false;
            allChanged = allChanged || changed.all();
            return other[1] == 0xff && other[2] == 0x00;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(allChanged);
    EXPECT_EQ(other[1], 0xff);
}

// An output that changes size during a recording is fitted into the size
// of before with black bars; refresh makes its new size the reference.
TEST_F(WlrScreencopyCaptureTest, FollowsAnOutputThatChangesSize) {
    ASSERT_EQ(captureUntilMatching(640, 480, 0, 0, 640, 480), "");
    std::string output;
    ASSERT_TRUE(sway_.swaymsg({"output", "HEADLESS-1", "resolution", "800x480"}, &output))
        << output;
    // 800 x 480 into the place of 640 x 480: 640 x 384, 48 rows of black
    // above and below.
    EXPECT_EQ(captureUntilMatching(640, 480, 0, 48, 640, 384), "");
    EXPECT_EQ(capture_->screenWidth(), 640);
    std::string error;
    ASSERT_TRUE(capture_->refresh(&error)) << error;
    EXPECT_EQ(capture_->screenWidth(), 800);
    EXPECT_EQ(capture_->screenHeight(), 480);
    EXPECT_EQ(captureUntilMatching(800, 480, 0, 0, 800, 480), "");
    EXPECT_EQ(captureUntilMatching(400, 240, 0, 0, 400, 240), "");
}

// A compositor that dies during a recording: the capture says so, leaves
// the picture alone, and so does every capture and refresh after.
TEST_F(WlrScreencopyCaptureTest, ReportsACompositorThatWentAway) {
    ASSERT_EQ(captureUntilMatching(320, 240, 0, 0, 320, 240), "");
    capture_->setDrawsPointer(true);
    ASSERT_EQ(captureUntilMatching(320, 240, 0, 0, 320, 240), "");
    sway_.kill();
    std::vector<uint8_t> picture(320 * 240 * 4, 0x5a);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(capture_->captureInto(picture.data(), 320, 240));
        EXPECT_EQ(capture_->error(), "the Wayland compositor went away");
    }
    EXPECT_EQ(picture, std::vector<uint8_t>(320 * 240 * 4, 0x5a));
    std::string error;
    EXPECT_FALSE(capture_->refresh(&error));
    EXPECT_EQ(error, "cannot capture the output \"HEADLESS-1\": the Wayland compositor went away");
}

// An output chosen by name, and one the compositor does not have.
TEST_F(WlrScreencopyCaptureTest, OpensANamedOutput) {
    std::string error;
    auto named = WlrScreencopyCapture::open(sway_.display(), &error, "HEADLESS-1");
    ASSERT_TRUE(named) << error;
    EXPECT_EQ(named->outputName(), "HEADLESS-1");
    EXPECT_FALSE(WlrScreencopyCapture::open(sway_.display(), &error, "DP-9"));
    EXPECT_EQ(error, "the Wayland compositor has no output \"DP-9\"; its outputs are HEADLESS-1");
}

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// No compositor where the capture looks: each way says where it looked.
TEST(WlrScreencopyCaptureOpen, NamesAMissingCompositor) {
    test::TempDir runtime("trevalo-runtime");
    const std::string dir = runtime.path().string();
    const std::string absolute = dir + "/wayland-79";
    struct Case {
        const char* display;     // argument to open
        const char* waylandEnv;  // $WAYLAND_DISPLAY, nullptr: unset
        const char* runtimeEnv;  // $XDG_RUNTIME_DIR, nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {"wayland-77", nullptr, dir.c_str(),
         "cannot connect to the Wayland compositor at \"" + dir +
             "/wayland-77\": no compositor is running there"},
        {"", "wayland-78", dir.c_str(),
         "cannot connect to the Wayland compositor at \"" + dir +
             "/wayland-78\": no compositor is running there"},
        {"", nullptr, dir.c_str(), "no Wayland compositor to capture: $WAYLAND_DISPLAY is not set"},
        {"wayland-77", nullptr, nullptr,
         "cannot find the Wayland compositor \"wayland-77\": $XDG_RUNTIME_DIR, the folder of "
         "its socket, is not set"},
        {absolute.c_str(), nullptr, nullptr,
         "cannot connect to the Wayland compositor at \"" + dir +
             "/wayland-79\": no compositor is running there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandEnv);
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeEnv);
        std::string error;
        EXPECT_FALSE(WlrScreencopyCapture::open(c.display, &error));
        EXPECT_EQ(error, c.expected);
    }
}

// --- pixel formats, inverted frames, protocol versions and failing frames,
// from a compositor of the test's own.

using test::ScreencopyServer;
using test::ScreencopyServerOptions;
using Answer = ScreencopyServerOptions::Answer;

struct FormatCase {
    const char* name;
    uint32_t format;
    int tolerance;  // per channel: 565 keeps 5 or 6 bits
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class WlrScreencopyFormats : public ::testing::TestWithParam<std::tuple<FormatCase, bool>> {};

// Every quadrant in its place and colour, at the frame's size and scaled,
// in each format and with the rows stored either way.
TEST_P(WlrScreencopyFormats, ReadsTheFrameUpright) {
    const auto& [format, yInvert] = GetParam();
    ScreencopyServerOptions options;
    options.format = format.format;
    options.yInvert = yInvert;
    ScreencopyServer server(options);
    ASSERT_TRUE(server.ok()) << server.error();
    std::string error;
    auto capture = WlrScreencopyCapture::open(server.display(), &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->outputName(), "FAKE-1");
    for (const SizeCase size : {SizeCase{64, 48}, SizeCase{128, 96}, SizeCase{32, 24}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        std::vector<uint8_t> picture(static_cast<size_t>(size.width) * size.height * 4, 0);
        ASSERT_TRUE(capture->captureInto(picture.data(), size.width, size.height))
            << capture->error();
        for (int q = 0; q < 4; ++q) {
            // The middle of each quadrant, clear of the blend at the borders.
            const int x = (q % 2 ? 3 : 1) * size.width / 4;
            const int y = (q / 2 ? 3 : 1) * size.height / 4;
            const uint8_t* p = &picture[(static_cast<size_t>(y) * size.width + x) * 4];
            const auto& want = options.quadrants[q];
            EXPECT_NEAR(p[0], want.b, format.tolerance) << "blue of quadrant " << q;
            EXPECT_NEAR(p[1], want.g, format.tolerance) << "green of quadrant " << q;
            EXPECT_NEAR(p[2], want.r, format.tolerance) << "red of quadrant " << q;
            EXPECT_EQ(p[3], 0xFF) << "alpha of quadrant " << q;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, WlrScreencopyFormats,
    ::testing::Combine(::testing::Values(FormatCase{"XRGB8888", WL_SHM_FORMAT_XRGB8888, 4},
                                         FormatCase{"ARGB8888", WL_SHM_FORMAT_ARGB8888, 4},
                                         FormatCase{"XBGR8888", WL_SHM_FORMAT_XBGR8888, 4},
                                         FormatCase{"ABGR8888", WL_SHM_FORMAT_ABGR8888, 4},
                                         FormatCase{"RGBX8888", WL_SHM_FORMAT_RGBX8888, 4},
                                         FormatCase{"BGRX8888", WL_SHM_FORMAT_BGRX8888, 4},
                                         FormatCase{"RGB888", WL_SHM_FORMAT_RGB888, 4},
                                         FormatCase{"BGR888", WL_SHM_FORMAT_BGR888, 4},
                                         FormatCase{"RGB565", WL_SHM_FORMAT_RGB565, 10},
                                         FormatCase{"XRGB2101010", WL_SHM_FORMAT_XRGB2101010, 4},
                                         FormatCase{"XBGR2101010", WL_SHM_FORMAT_XBGR2101010, 4}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Inverted" : "_Upright");
    });

// The manager of each version: version 3 announces its buffers with
// buffer_done, the older ones do not.
TEST(WlrScreencopyVersions, CapturesWithEveryVersion) {
    for (const uint32_t version : {1u, 2u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        ScreencopyServerOptions options;
        options.version = version;
        ScreencopyServer server(options);
        ASSERT_TRUE(server.ok()) << server.error();
        std::string error;
        auto capture = WlrScreencopyCapture::open(server.display(), &error);
        ASSERT_TRUE(capture) << error;
        std::vector<uint8_t> picture(64 * 48 * 4, 0);
        ASSERT_TRUE(capture->captureInto(picture.data(), 64, 48)) << capture->error();
        EXPECT_EQ(picture[2], 200) << "red of the top left";
    }
}

// Compositors that cannot be captured, or whose frames fail or never
// come: each refused at open with its own reason.
TEST(WlrScreencopyRefusals, SaysWhy) {
    struct Case {
        const char* name;
        ScreencopyServerOptions options;
        std::string expected;
    };
    ScreencopyServerOptions noScreencopy;
    noScreencopy.offerScreencopy = false;
    ScreencopyServerOptions yuv;
    yuv.format = WL_SHM_FORMAT_YUYV;
    ScreencopyServerOptions failing;
    failing.answer = Answer::Failed;
    ScreencopyServerOptions silent;
    silent.answer = Answer::Never;
    const Case cases[] = {
        {"no screencopy", noScreencopy, "the compositor does not offer wlr-screencopy"},
        {"YUV frames", yuv,
         "cannot capture the output \"FAKE-1\": the Wayland compositor offers its picture only "
         "in a pixel format that cannot be captured (YUYV)"},
        {"failing frames", failing,
         "cannot capture the output \"FAKE-1\": the Wayland compositor could not copy the "
         "output \"FAKE-1\" (it may be switched off)"},
        {"no frame at all", silent,
         "cannot capture the output \"FAKE-1\": the Wayland compositor sent no picture of the "
         "output \"FAKE-1\" for 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreencopyServer server(c.options);
        ASSERT_TRUE(server.ok()) << server.error();
        std::string error;
        EXPECT_FALSE(WlrScreencopyCapture::open(server.display(), &error));
        EXPECT_EQ(error, c.expected);
    }
}

}  // namespace
}  // namespace trevalo::platform
