// A capture of a rectangle of the screen or of one window: the same pixels
// as that part of a whole grab, black off the screen, damage kept to the
// rectangle, and a window followed when it moves, fitted when it is
// resized and reported when it closes.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChangedRows.h"
#include "DisplayCapture.h"
#include "XClient.h"
#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr uint32_t kBlack = 0xFF000000u;

using Source = DisplayCapture::Source;

// A user's client, its pointer out of the way in the bottom left corner.
class Client : public test::XClient {
  public:
    explicit Client(const std::string& display) : XClient(display) {
        if (ok()) warpPointer(0, kHeight - 1);
    }

    // Tiles of many colours over the root window.
    void paintRoot() {
        for (int y = 0; y < kHeight; y += 6) {
            for (int x = 0; x < kWidth; x += 5)
                fill(x, y, 5, 6, ((x * 2654435761u) ^ (y * 40503u) ^ 0x5a3c1e) & 0xffffff);
        }
    }
};

struct Rect {
    int x, y, w, h;
};

// The part of r on the screen.
Rect clip(Rect r) {
    const int left = std::max(r.x, 0);
    const int top = std::max(r.y, 0);
    const int right = std::min(r.x + r.w, kWidth);
    const int bottom = std::min(r.y + r.h, kHeight);
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

uint32_t pixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y) {
    uint32_t p;
    std::memcpy(&p, &bgra[(size_t(y) * width + x) * 4], 4);
    return p;
}

// The first pixel where `picture` (w x h) differs from `want(x, y)`, as
// text; empty when none does.
template <typename Want>
std::string firstDifference(const std::vector<uint8_t>& picture, int w, int h, Want want) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t got = pixelAt(picture, w, x, y);
            const uint32_t expected = want(x, y);
            if (got == expected) continue;
            char text[96];
            std::snprintf(text, sizeof text, "at %d,%d: %08x, not %08x", x, y, got, expected);
            return text;
        }
    }
    return {};
}

// Rectangle r of the whole screen as `screen` shows it, black off it.
std::string differenceFromScreen(const std::vector<uint8_t>& picture,
                                 const std::vector<uint8_t>& screen, Rect r) {
    return firstDifference(picture, r.w, r.h, [&](int x, int y) {
        const int sx = r.x + x;
        const int sy = r.y + y;
        if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) return kBlack;
        return pixelAt(screen, kWidth, sx, sy);
    });
}

std::vector<uint8_t> grab(DisplayCapture& capture, int w, int h) {
    std::vector<uint8_t> picture(size_t(w) * h * 4, 0x5A);
    EXPECT_TRUE(capture.captureInto(picture.data(), w, h)) << capture.error();
    return picture;
}

struct RegionCase {
    const char* name;
    Rect region;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureRegion : public ::testing::TestWithParam<RegionCase> {};

// A region gives that rectangle of a whole grab, pixel for pixel and with
// the pointer in its place, also after drawing inside and outside it; what
// it reports as changed are its own rows that were drawn on.
TEST_P(CaptureRegion, IsThatRectangleOfTheScreen) {
    const Rect r = GetParam().region;
    test::XvfbServer xvfb(test::XvfbOptions{kWidth, kHeight, 24, true});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    Client client(xvfb.display());
    ASSERT_TRUE(client.ok());
    client.paintRoot();
    client.sync();

    std::string error;
    auto whole = DisplayCapture::open(xvfb.display(), &error, false);
    ASSERT_TRUE(whole) << error;
    auto region = DisplayCapture::open(xvfb.display(), &error);
    ASSERT_TRUE(region) << error;
    ASSERT_TRUE(region->tracksChanges());
    ASSERT_TRUE(region->setSource({Source::Kind::Region, r.x, r.y, r.w, r.h}, &error)) << error;
    EXPECT_EQ(region->screenWidth(), r.w);
    EXPECT_EQ(region->screenHeight(), r.h);
    whole->setDrawsPointer(true);
    region->setDrawsPointer(true);

    std::vector<uint8_t> picture(size_t(r.w) * r.h * 4);
    ChangedRows changed;
    // Drawings around the part v of the region on the screen.
    const Rect v = clip(r);
    struct Drawing {
        const char* name;
        Rect at;  // on the screen
    };
    const Drawing drawings[] = {
        {"first capture", {0, 0, 0, 0}},
        {"left of the region, in its rows", {v.x - 30, v.y + 2, 20, 4}},
        {"above the region", {v.x, v.y - 12, v.w, 8}},
        {"inside the region", {v.x + 4, v.y + v.h / 2, 6, 3}},
        {"over its right edge", {v.x + v.w - 3, v.y + 1, 40, 2}},
        {"the pointer moves into it", {v.x + v.w / 2, v.y + v.h / 2, 1, 1}},
    };
    for (const Drawing& d : drawings) {
        SCOPED_TRACE(d.name);
        const bool pointer = d.at.w == 1;
        if (pointer) {
            client.warpPointer(d.at.x, d.at.y);
        } else if (d.at.w > 0) {
            client.fill(d.at.x, d.at.y, d.at.w, d.at.h, 0x00ff00 ^ (d.at.x & 0xff));
        }
        client.sync();
        changed.clear();
        ASSERT_TRUE(region->captureInto(picture.data(), r.w, r.h, &changed)) << region->error();
        const std::vector<uint8_t> screen = grab(*whole, kWidth, kHeight);
        EXPECT_EQ(differenceFromScreen(picture, screen, r), "");
        if (d.at.w == 0) continue;
        // Rows of the region drawn on, in bands of the region's rows.
        const Rect drawn = clip(d.at);
        const int top = drawn.y - r.y;
        const int bottom = top + drawn.h;
        const bool meets = drawn.w > 0 && drawn.h > 0 && drawn.x < r.x + r.w &&
                           drawn.x + drawn.w > r.x && top < r.h && bottom > 0;
        EXPECT_EQ(changed.any(), meets);
        if (meets) {
            EXPECT_TRUE(changed.anyIn(top, bottom));
        }
        if (meets && !pointer) {
            EXPECT_FALSE(changed.anyIn(bottom + ChangedRows::kBandRows, r.h));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, CaptureRegion,
    ::testing::Values(RegionCase{"Inside", {40, 30, 200, 120}},
                      RegionCase{"OddPlaceAndSize", {13, 37, 101, 57}},
                      RegionCase{"TouchingRightAndBottom", {kWidth - 150, kHeight - 90, 150, 90}},
                      RegionCase{"PartlyOffRightAndBottom", {kWidth - 100, kHeight - 60, 160, 120}},
                      RegionCase{"PartlyOffLeftAndTop", {-30, -20, 120, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    enum { Region, MissingWindow, HiddenWindow } what;
    Rect region;
    std::string words;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class CaptureSourceRefusals : public ::testing::TestWithParam<Refusal> {};

// A source that cannot be recorded is refused with the reason, and the
// capture goes on with the source it had.
TEST_P(CaptureSourceRefusals, SayWhyAndKeepTheSourceBefore) {
    const Refusal& c = GetParam();
    test::XvfbServer xvfb(test::XvfbOptions{kWidth, kHeight, 24, true});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    Client client(xvfb.display());
    ASSERT_TRUE(client.ok());
    std::string error;
    auto capture = DisplayCapture::open(xvfb.display(), &error);
    ASSERT_TRUE(capture) << error;
    ASSERT_TRUE(capture->setSource({Source::Kind::Region, 10, 10, 64, 48}, &error)) << error;

    Source wrong{Source::Kind::Region, c.region.x, c.region.y, c.region.w, c.region.h};
    std::string words = c.words;
    if (c.what != Refusal::Region) {
        wrong.kind = Source::Kind::Window;
        if (c.what == Refusal::MissingWindow) {
            wrong.window = xcb_generate_id(client.conn());  // never made
        } else {
            wrong.window = client.window(5, 5, 50, 50, 0x112233, 0x445566);
            xcb_unmap_window(client.conn(), wrong.window);
            client.sync();
        }
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", wrong.window);
        words += std::string(id) + (c.what == Refusal::MissingWindow ? " on display " : " is ") +
                 (c.what == Refusal::MissingWindow ? xvfb.display() : "not shown");
    }
    EXPECT_FALSE(capture->setSource(wrong, &error));
    EXPECT_NE(error.find(words), std::string::npos) << error;

    EXPECT_EQ(capture->screenWidth(), 64);
    std::vector<uint8_t> picture(64 * 48 * 4);
    EXPECT_TRUE(capture->captureInto(picture.data(), 64, 48)) << capture->error();
    EXPECT_FALSE(capture->sourceClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureSourceRefusals,
    ::testing::Values(
        Refusal{"NarrowRegion", Refusal::Region, {0, 0, 1, 50}, "too small to record"},
        Refusal{"FlatRegion", Refusal::Region, {0, 0, 50, 0}, "at least 2 x 2 pixels"},
        Refusal{"RegionRightOfTheScreen",
                Refusal::Region,
                {kWidth, 0, 100, 100},
                "lies outside the screen"},
        Refusal{"RegionAboveTheScreen", Refusal::Region, {0, -100, 100, 100}, "480 x 360"},
        Refusal{"MissingWindow", Refusal::MissingWindow, {}, "no window "},
        Refusal{"HiddenWindow", Refusal::HiddenWindow, {}, "the window "}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t kBlue = 0x3366cc;
constexpr uint32_t kYellow = 0xeecc22;

// The test window's content at (x, y) of a picture of it at w x h.
uint32_t windowPixel(int x, int y, int w, int h) {
    return kBlack | (x < w / 2 && y < h / 2 ? kYellow : kBlue);
}

// Within `tolerance` per channel.
bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
    }
    return true;
}

class CaptureWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = std::make_unique<test::XvfbServer>(test::XvfbOptions{kWidth, kHeight, 24, true});
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        client_ = std::make_unique<Client>(xvfb_->display());
        ASSERT_TRUE(client_->ok());
        client_->paintRoot();
        window_ = client_->window(50, 40, kW, kH, kBlue, kYellow);
        client_->sync();
        std::string error;
        capture_ = DisplayCapture::open(xvfb_->display(), &error);
        ASSERT_TRUE(capture_) << error;
        ASSERT_TRUE(capture_->setSource({Source::Kind::Window, 0, 0, 0, 0, window_}, &error))
            << error;
        ASSERT_EQ(capture_->screenWidth(), kW);
        ASSERT_EQ(capture_->screenHeight(), kH);
    }

    std::string closedText() const {
        char text[64];
        std::snprintf(text, sizeof text, "the window 0x%x was closed", window_);
        return text;
    }

    static constexpr int kW = 160;
    static constexpr int kH = 120;
    std::unique_ptr<test::XvfbServer> xvfb_;
    std::unique_ptr<Client> client_;
    xcb_window_t window_ = 0;
    std::unique_ptr<DisplayCapture> capture_;
};

// The window wherever it is moved, also partly off the screen, and its
// picture only: a grab at an old place would show the tiles of the root.
TEST_F(CaptureWindow, IsFollowedWhenItMoves) {
    const auto window = [](int x, int y) { return windowPixel(x, y, kW, kH); };
    struct Move {
        int x, y;
    };
    for (const Move m : {Move{50, 40}, Move{300, 200}, Move{7, 230}, Move{kWidth - 60, -30}}) {
        SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
        client_->configure(window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                           {uint32_t(m.x), uint32_t(m.y)});
        client_->sync();
        std::vector<uint8_t> picture(size_t(kW) * kH * 4);
        ChangedRows changed;
        ASSERT_TRUE(capture_->captureInto(picture.data(), kW, kH, &changed)) << capture_->error();
        EXPECT_TRUE(changed.all());
        EXPECT_EQ(firstDifference(picture, kW, kH,
                                  [&](int x, int y) {
                                      const int sx = m.x + x;
                                      const int sy = m.y + y;
                                      const bool off =
                                          sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight;
                                      return off ? kBlack : window(x, y);
                                  }),
                  "");
    }
    EXPECT_FALSE(capture_->sourceClosed());
}

// Resized, the window is fitted into the picture at its aspect ratio, with
// black bars, and the picture keeps its size; refresh takes the new size.
TEST_F(CaptureWindow, IsFittedWhenResized) {
    struct Resize {
        int w, h;
        Rect place;  // where the window goes in the kW x kH picture
    };
    // 240 x 120 in 160 x 120: 160 x 80, bars of 20 rows; 80 x 120: 80 x 120
    // between bars of 40 columns.
    for (const Resize r : {Resize{240, 120, {0, 20, 160, 80}}, Resize{80, 120, {40, 0, 80, 120}}}) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        client_->configure(window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           {uint32_t(r.w), uint32_t(r.h)});
        client_->sync();
        std::vector<uint8_t> picture(size_t(kW) * kH * 4, 0x7F);
        ASSERT_TRUE(capture_->captureInto(picture.data(), kW, kH)) << capture_->error();
        EXPECT_EQ(capture_->screenWidth(), kW);
        int wrong = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint32_t got = pixelAt(picture, kW, x, y);
                const int px = x - r.place.x;
                const int py = y - r.place.y;
                if (px < 0 || py < 0 || px >= r.place.w || py >= r.place.h) {
                    wrong += got != kBlack;
                    continue;
                }
                // The child keeps its 80 x 60; the scaler blends 2 pixels
                // around each edge.
                const int wx = px * r.w / r.place.w;
                const int wy = py * r.h / r.place.h;
                if (std::abs(wx - 80) <= 3 || std::abs(wy - 60) <= 3) continue;
                if (px < 2 || py < 2 || px >= r.place.w - 2 || py >= r.place.h - 2) continue;
                const uint32_t want = kBlack | (wx < 80 && wy < 60 ? kYellow : kBlue);
                wrong += !near(got, want, 4);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    std::string error;
    ASSERT_TRUE(capture_->refresh(&error)) << error;
    EXPECT_EQ(capture_->screenWidth(), 80);
    EXPECT_EQ(capture_->screenHeight(), 120);
}

// Unmapped or destroyed, a window ends the capture with the reason, until
// another source is set.
TEST_F(CaptureWindow, ClosedEndsTheCapture) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "unmapped");
        window_ = client_->window(100 + 30 * destroy, 60, kW, kH, kBlue, kYellow);
        client_->sync();
        std::string error;
        ASSERT_TRUE(capture_->setSource({Source::Kind::Window, 0, 0, 0, 0, window_}, &error))
            << error;
        std::vector<uint8_t> picture = grab(*capture_, kW, kH);
        EXPECT_FALSE(capture_->sourceClosed());
        destroy ? xcb_destroy_window(client_->conn(), window_)
                : xcb_unmap_window(client_->conn(), window_);
        client_->sync();
        // The event may come in after a grab that still succeeds.
        bool captured = capture_->captureInto(picture.data(), kW, kH);
        if (captured) captured = capture_->captureInto(picture.data(), kW, kH);
        EXPECT_FALSE(captured);
        EXPECT_TRUE(capture_->sourceClosed());
        EXPECT_EQ(capture_->error(), closedText());
        EXPECT_FALSE(capture_->captureInto(picture.data(), kW, kH)) << "a closed window came back";
        EXPECT_FALSE(capture_->refresh(&error));
        EXPECT_EQ(error, closedText());
        // The whole screen again.
        ASSERT_TRUE(capture_->setSource({}, &error)) << error;
        EXPECT_EQ(capture_->screenWidth(), kWidth);
        std::vector<uint8_t> screen(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(capture_->captureInto(screen.data(), kWidth, kHeight)) << capture_->error();
        EXPECT_FALSE(capture_->sourceClosed());
    }
}

// A window of odd size goes into the even picture a recording makes of it
// cut by a column and a row, not scaled: every pixel is the window's.
TEST_F(CaptureWindow, OfOddSizeIsCutToEven) {
    client_->configure(window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {101, 77});
    client_->sync();
    std::string error;
    ASSERT_TRUE(capture_->refresh(&error)) << error;
    std::vector<uint8_t> picture(100 * 76 * 4);
    ChangedRows changed;
    ASSERT_TRUE(capture_->captureInto(picture.data(), 100, 76, &changed)) << capture_->error();
    EXPECT_EQ(firstDifference(picture, 100, 76,
                              [](int x, int y) {
                                  // the child keeps its 80 x 60
                                  return kBlack | (x < 80 && y < 60 ? kYellow : kBlue);
                              }),
              "");
}

}  // namespace
}  // namespace trevalo::platform
