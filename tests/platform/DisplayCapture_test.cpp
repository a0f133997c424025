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
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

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
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> conn_;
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

// Checks the quadrants at the corners and centre of each, kept clear of the
// band where the scaler blends neighbours; alpha must be opaque everywhere.
void expectQuadrants(const std::vector<uint8_t>& bgra, int w, int h, const Quadrants& q,
                     int screenW, int screenH, int tolerance) {
    const int mx = 2 + 2 * ((w + screenW - 1) / screenW);
    const int my = 2 + 2 * ((h + screenH - 1) / screenH);
    for (int i = 0; i < 4; ++i) {
        const int x0 = i % 2 ? w / 2 + mx : 0;
        const int x1 = i % 2 ? w - 1 : w / 2 - 1 - mx;
        const int y0 = i / 2 ? h / 2 + my : 0;
        const int y1 = i / 2 ? h - 1 : h / 2 - 1 - my;
        for (auto [x, y] :
             {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}}) {
            const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            EXPECT_NEAR(p[0], q[i].b, tolerance)
                << "blue at " << x << "," << y << " of " << w << "x" << h;
            EXPECT_NEAR(p[1], q[i].g, tolerance)
                << "green at " << x << "," << y << " of " << w << "x" << h;
            EXPECT_NEAR(p[2], q[i].r, tolerance)
                << "red at " << x << "," << y << " of " << w << "x" << h;
        }
    }
    size_t notOpaque = 0;
    for (size_t i = 3; i < bgra.size(); i += 4) notOpaque += bgra[i] != 0xFF;
    EXPECT_EQ(notOpaque, 0u) << w << "x" << h;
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
}

}  // namespace
}  // namespace trevalo::platform
