#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayCapture.h"
#include "VncServer.h"
#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

using test::VncServer;
using test::XvfbOptions;
using test::XvfbServer;

struct Rgb {
    int r, g, b;
};

// Draws on the root window of a display with plain xcb.
class RootPainter {
  public:
    explicit RootPainter(const std::string& display)
        : conn_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(conn_.get())) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
        gc_ = xcb_generate_id(conn_.get());
        xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
    }
    bool ok() const { return screen_ != nullptr; }

    // Fills a rectangle with the nearest colour the screen has and returns
    // that colour.
    Rgb fill(int x, int y, int w, int h, Rgb want) {
        std::unique_ptr<xcb_alloc_color_reply_t, decltype(&std::free)> color(
            xcb_alloc_color_reply(conn_.get(),
                                  xcb_alloc_color(conn_.get(), screen_->default_colormap,
                                                  want.r * 257, want.g * 257, want.b * 257),
                                  nullptr),
            &std::free);
        if (!color) return {-1, -1, -1};
        const uint32_t pixel = color->pixel;
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(conn_.get(), screen_->root, gc_, 1, &rect);
        return {color->red >> 8, color->green >> 8, color->blue >> 8};
    }

    // Returns once the server has drawn everything sent so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    }

  private:
    ConnectionPtr conn_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

// Four quadrants of distinct colours, so that a flip, a swapped channel or
// a stale picture shows.
using Quadrants = std::array<Rgb, 4>;  // top left, top right, bottom left, bottom right

Quadrants paintQuadrants(RootPainter& painter, int w, int h, const Quadrants& want) {
    Quadrants got;
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? w / 2 : 0;
        const int y = q / 2 ? h / 2 : 0;
        got[q] =
            painter.fill(x, y, (q % 2 ? w - w / 2 : w / 2), (q / 2 ? h - h / 2 : h / 2), want[q]);
    }
    painter.sync();
    return got;
}

// Where the screen is expected in a picture.
struct Rect {
    int x, y, w, h;
};

// Checks the quadrants at the corners and centre of each, kept clear of the
// band where the scaler blends neighbours; alpha must be opaque everywhere.
// The screen fills rectangle r of a picture w pixels wide.
void expectQuadrantsIn(const std::vector<uint8_t>& bgra, int w, Rect r, const Quadrants& q,
                       int screenW, int screenH, int tolerance) {
    const int mx = 2 + 2 * ((r.w + screenW - 1) / screenW);
    const int my = 2 + 2 * ((r.h + screenH - 1) / screenH);
    for (int i = 0; i < 4; ++i) {
        const int x0 = r.x + (i % 2 ? r.w / 2 + mx : 0);
        const int x1 = r.x + (i % 2 ? r.w - 1 : r.w / 2 - 1 - mx);
        const int y0 = r.y + (i / 2 ? r.h / 2 + my : 0);
        const int y1 = r.y + (i / 2 ? r.h - 1 : r.h / 2 - 1 - my);
        for (auto [x, y] :
             {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}}) {
            const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            EXPECT_NEAR(p[0], q[i].b, tolerance)
                << "blue at " << x << "," << y << " in a picture " << w << " wide";
            EXPECT_NEAR(p[1], q[i].g, tolerance)
                << "green at " << x << "," << y << " in a picture " << w << " wide";
            EXPECT_NEAR(p[2], q[i].r, tolerance)
                << "red at " << x << "," << y << " in a picture " << w << " wide";
        }
    }
    size_t notOpaque = 0;
    for (size_t i = 3; i < bgra.size(); i += 4) notOpaque += bgra[i] != 0xFF;
    EXPECT_EQ(notOpaque, 0u) << w << " wide";
}

void expectQuadrants(const std::vector<uint8_t>& bgra, int w, int h, const Quadrants& q,
                     int screenW, int screenH, int tolerance) {
    expectQuadrantsIn(bgra, w, {0, 0, w, h}, q, screenW, screenH, tolerance);
}

const Quadrants kFirst{{{200, 30, 60}, {20, 180, 90}, {40, 70, 220}, {250, 240, 10}}};
const Quadrants kSecond{{{250, 240, 10}, {200, 30, 60}, {20, 180, 90}, {40, 70, 220}}};

struct ScreenCase {
    const char* name;
    int width, height, depth;
    int tolerance;  // per channel; libswscale widens 5-bit channels by a shift
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayCaptureScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DisplayCaptureScreens, GivesTheCurrentPictureScaledToEverySize) {
    const ScreenCase& c = GetParam();
    XvfbServer server({c.width, c.height, c.depth});
    ASSERT_TRUE(server.ok()) << server.error();
    RootPainter painter(server.display());
    ASSERT_TRUE(painter.ok());

    std::string error;
    auto capture = DisplayCapture::open(server.display(), &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->screenWidth(), c.width);
    EXPECT_EQ(capture->screenHeight(), c.height);

    const Quadrants first = paintQuadrants(painter, c.width, c.height, kFirst);
    for (auto [w, h] : {std::pair{c.width, c.height}, {752, 1344}, {320, 240}}) {
        std::vector<uint8_t> picture(size_t(w) * h * 4, 0);
        ASSERT_TRUE(capture->captureInto(picture.data(), w, h)) << capture->error();
        expectQuadrants(picture, w, h, first, c.width, c.height, c.tolerance);
    }

    // A new picture, at a size used before: nothing stale from the segment
    // or the earlier scaler.
    const Quadrants second = paintQuadrants(painter, c.width, c.height, kSecond);
    for (auto [w, h] : {std::pair{320, 240}, {c.width, c.height}}) {
        std::vector<uint8_t> picture(size_t(w) * h * 4, 0);
        ASSERT_TRUE(capture->captureInto(picture.data(), w, h)) << capture->error();
        expectQuadrants(picture, w, h, second, c.width, c.height, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DisplayCaptureScreens,
                         ::testing::Values(ScreenCase{"Depth24", 640, 480, 24, 6},
                                           ScreenCase{"Depth24OddSize", 641, 479, 24, 6},
                                           // odd width: rows padded beyond width * 2 bytes
                                           ScreenCase{"Depth16OddWidth", 641, 479, 16, 12},
                                           ScreenCase{"Depth15", 640, 480, 15, 12},
                                           ScreenCase{"Depth30", 640, 480, 30, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets or unsets $DISPLAY for a scope.
class DisplayVariable {
  public:
    explicit DisplayVariable(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        value ? setenv("DISPLAY", value, 1) : unsetenv("DISPLAY");
    }
    ~DisplayVariable() { saved_ ? setenv("DISPLAY", saved_->c_str(), 1) : unsetenv("DISPLAY"); }

  private:
    std::optional<std::string> saved_;
};

// A display number nobody serves: no socket in the file system or the
// abstract namespace, no lock file.
std::string unservedDisplay() {
    std::stringstream sockets;
    sockets << std::ifstream("/proc/net/unix").rdbuf();
    const std::string listed = sockets.str();
    for (int n = 199; n < 1000; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(socket.c_str(), &st) == 0) continue;
        if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
        if (listed.find(socket + "\n") != std::string::npos) continue;
        return ":" + std::to_string(n);
    }
    return {};
}

struct Refusal {
    const char* name;
    std::optional<XvfbOptions> server;  // the display is this server's
    std::string display;                // else this one; "?" for an unserved one
    std::vector<std::string> keywords;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class DisplayCaptureRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(DisplayCaptureRefusals, GivesNothingAndSaysWhy) {
    const Refusal& c = GetParam();
    std::unique_ptr<XvfbServer> server;
    std::string display = c.display;
    if (c.server) {
        server = std::make_unique<XvfbServer>(*c.server);
        ASSERT_TRUE(server->ok()) << server->error();
        display = server->display();
    } else if (display == "?") {
        display = unservedDisplay();
        ASSERT_FALSE(display.empty());
    }
    DisplayVariable unset(nullptr);

    std::string error;
    EXPECT_EQ(DisplayCapture::open(display, &error), nullptr);
    for (const std::string& word : c.keywords)
        EXPECT_NE(error.find(word), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCaptureRefusals,
    ::testing::Values(
        Refusal{"NoDisplayVariable", std::nullopt, "", {"no display", "$DISPLAY"}},
        Refusal{"NoServer", std::nullopt, "?", {"cannot connect", "X server"}},
        Refusal{"BadName", std::nullopt, "no-colon-here", {"not an X display name"}},
        Refusal{"NoSharedMemory", XvfbOptions{320, 240, 24, false}, "", {"MIT-SHM"}},
        Refusal{"PaletteScreen", XvfbOptions{320, 240, 8, true}, "", {"pixel format", "depth 8"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayCapture, EmptyNameMeansTheDisplayVariable) {
    XvfbServer server({320, 240, 24});
    ASSERT_TRUE(server.ok()) << server.error();
    DisplayVariable set(server.display().c_str());
    std::string error;
    auto capture = DisplayCapture::open("", &error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->screenWidth(), 320);
}

TEST(DisplayCapture, FailedGrabLeavesThePictureUntouched) {
    auto server = std::make_unique<XvfbServer>(XvfbOptions{320, 240, 24});
    ASSERT_TRUE(server->ok()) << server->error();
    std::string error;
    auto capture = DisplayCapture::open(server->display(), &error);
    ASSERT_TRUE(capture) << error;

    std::vector<uint8_t> picture(160 * 120 * 4, 0xAB);
    EXPECT_FALSE(capture->captureInto(picture.data(), 0, 120));
    EXPECT_FALSE(capture->captureInto(nullptr, 160, 120));

    server.reset();  // the X server goes away under the capture
    EXPECT_FALSE(capture->captureInto(picture.data(), 160, 120));
    EXPECT_NE(capture->error().find("connection to the X server was lost"), std::string::npos)
        << capture->error();
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_FALSE(capture->refresh(&error));
    EXPECT_NE(error.find("connection to the X server was lost"), std::string::npos) << error;
}

struct ResizeCase {
    const char* name;
    int fromW, fromH;  // the screen at open: the reference
    int toW, toH;      // after xrandr
    Rect place;        // where the new screen goes in a picture of the reference size
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayCaptureResizes : public ::testing::TestWithParam<ResizeCase> {};

// The screen changes size under a capture: the same picture size goes on
// with the whole new screen at its aspect ratio in black bars; refresh then
// takes the new size as the reference.
TEST_P(DisplayCaptureResizes, FitTheNewScreenIntoThePictureUntilRefreshed) {
    const ResizeCase& c = GetParam();
    VncServer server(c.fromW, c.fromH);
    ASSERT_TRUE(server.ok()) << server.error();
    RootPainter painter(server.display());
    ASSERT_TRUE(painter.ok());
    std::string error;
    auto capture = DisplayCapture::open(server.display(), &error);
    ASSERT_TRUE(capture) << error;
    ASSERT_EQ(capture->screenWidth(), c.fromW);

    std::vector<uint8_t> picture(size_t(c.fromW) * c.fromH * 4, 0);
    const Quadrants first = paintQuadrants(painter, c.fromW, c.fromH, kFirst);
    ASSERT_TRUE(capture->captureInto(picture.data(), c.fromW, c.fromH)) << capture->error();
    expectQuadrants(picture, c.fromW, c.fromH, first, c.fromW, c.fromH, 6);

    ASSERT_TRUE(server.resize(c.toW, c.toH)) << server.error();
    const Quadrants second = paintQuadrants(painter, c.toW, c.toH, kSecond);
    // Twice: the bars are drawn again over what the caller left there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::fill(picture.begin(), picture.end(), 0x7F);
        ASSERT_TRUE(capture->captureInto(picture.data(), c.fromW, c.fromH)) << capture->error();
        EXPECT_EQ(capture->screenWidth(), c.fromW);
        expectQuadrantsIn(picture, c.fromW, c.place, second, c.toW, c.toH, 6);
        // Every pixel outside the screen's place is opaque black.
        size_t notBlack = 0;
        for (int y = 0; y < c.fromH; ++y) {
            for (int x = 0; x < c.fromW; ++x) {
                if (x >= c.place.x && x < c.place.x + c.place.w && y >= c.place.y &&
                    y < c.place.y + c.place.h)
                    continue;
                const uint8_t* p = &picture[(size_t(y) * c.fromW + x) * 4];
                notBlack += p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0xFF;
            }
        }
        EXPECT_EQ(notBlack, 0u);
    }

    ASSERT_TRUE(capture->refresh(&error)) << error;
    EXPECT_EQ(capture->screenWidth(), c.toW);
    EXPECT_EQ(capture->screenHeight(), c.toH);
    std::vector<uint8_t> now(size_t(c.toW) * c.toH * 4, 0);
    ASSERT_TRUE(capture->captureInto(now.data(), c.toW, c.toH)) << capture->error();
    expectQuadrants(now, c.toW, c.toH, second, c.toW, c.toH, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DisplayCaptureResizes,
    ::testing::Values(
        // 1280 x 720 in 1024 x 768: 1024 x 576, bars of 96 rows above and below
        ResizeCase{"Wider", 1024, 768, 1280, 720, {0, 96, 1024, 576}},
        // 1024 x 768 in 1280 x 720: 960 x 720, bars of 160 columns at the sides
        ResizeCase{"Narrower", 1280, 720, 1024, 768, {160, 0, 960, 720}},
        // a smaller screen: the grab at the old size would fail
        ResizeCase{"SmallerSameShape", 1024, 768, 640, 480, {0, 0, 1024, 768}},
        // 1280 x 1024 in 800 x 600: 750 x 600
        ResizeCase{"LargerNarrower", 800, 600, 1280, 1024, {25, 0, 750, 600}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo::platform
