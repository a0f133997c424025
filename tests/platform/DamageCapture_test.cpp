// A capture that follows the server's damage against one that grabs the
// whole screen every time, over a scripted desktop: windows that appear,
// take typed text, move and cover the screen, and a screen that stays still.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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

// A client that draws a desktop: a detailed root window and plain windows
// on it.
class Desktop : public test::XClient {
  public:
    using XClient::XClient;

    // Small tiles of many colours over the whole root window.
    void paintRoot() {
        for (int y = 0; y < kHeight; y += 12) {
            for (int x = 0; x < kWidth; x += 10)
                fill(x, y, 10, 12, (x * 2654435761u) ^ (y * 40503u) ^ 0x5a3c1e);
        }
    }

    // The pointer's image as the server shows it: top left corner on the
    // screen, size and premultiplied ARGB pixels.
    struct Pointer {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<uint32_t> argb;
    };
    Pointer pointer() {
        std::free(xcb_xfixes_query_version_reply(conn(), xcb_xfixes_query_version(conn(), 4, 0),
                                                 nullptr));
        XcbPtr<xcb_xfixes_get_cursor_image_reply_t> reply(xcb_xfixes_get_cursor_image_reply(
            conn(), xcb_xfixes_get_cursor_image(conn()), nullptr));
        if (!reply) return {};
        const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        return {reply->x - reply->xhot, reply->y - reply->yhot, reply->width, reply->height,
                std::vector<uint32_t>(image, image + reply->width * reply->height)};
    }
};

// The first row where two pictures differ, or -1.
int firstDifferentRow(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t row = size_t{kWidth} * 4;
    for (int y = 0; y < kHeight; ++y) {
        if (std::memcmp(a.data() + y * row, b.data() + y * row, row) != 0) return y;
    }
    return -1;
}

int changedRowCount(const ChangedRows& rows) {
    int n = 0;
    rows.forEachRun([&](int top, int bottom) { n += bottom - top; });
    return n;
}

struct Step {
    std::string name;
    std::function<void(Desktop&, std::vector<uint8_t>& picture, ChangedRows& marks)> act;
    // Rows a capture that follows damage must report: at least `min`, at
    // most `max`.
    int min;
    int max;
};

class DamageCapture : public ::testing::TestWithParam<bool> {};

// The damage-following capture gives the same picture as a whole grab after
// every step; it rewrites only rows near a small change, and none when
// nothing changed. Without the extension on the server, it grabs the whole
// screen and says so.
TEST_P(DamageCapture, GivesTheSamePicturesAsWholeGrabs) {
    const bool serverHasDamage = GetParam();
    test::XvfbServer xvfb(test::XvfbOptions{kWidth, kHeight, 24, true, serverHasDamage});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    Desktop desktop(xvfb.display());
    ASSERT_TRUE(desktop.ok());
    desktop.paintRoot();
    desktop.sync();

    std::string error;
    auto following = DisplayCapture::open(xvfb.display(), &error);
    ASSERT_TRUE(following) << error;
    auto whole = DisplayCapture::open(xvfb.display(), &error, false);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(following->tracksChanges(), serverHasDamage);
    EXPECT_FALSE(whole->tracksChanges());

    const int band = ChangedRows::kBandRows;
    const int all = kHeight;
    // A small change rewrites the bands it touches, plus one where it
    // straddles two.
    const int small = 3 * band;
    const int none = 0;
    xcb_window_t editor = 0;
    xcb_window_t cover = 0;
    int typed = 0;
    auto typeOne = [&](Desktop& d, std::vector<uint8_t>&, ChangedRows&) {
        d.fillIn(editor, 8 + 7 * typed++, 20, 5, 9, 0x101010);
    };
    const std::vector<Step> steps = {
        {"first capture", [](Desktop&, auto&, auto&) {}, all, all},
        {"nothing changes", [](Desktop&, auto&, auto&) {}, none, none},
        {"a window appears",
         [&](Desktop& d, auto&, auto&) { editor = d.plainWindow(40, 30, 200, 120, 0x3366cc); }, 120,
         120 + 2 * band},
        {"a letter is typed", typeOne, 9, small},
        {"another letter", typeOne, 9, small},
        {"a line is typed",
         [&](Desktop& d, auto& p, auto& m) {
             for (int i = 0; i < 20; ++i) typeOne(d, p, m);
         },
         9, small},
        {"the window moves",
         [&](Desktop& d, auto&, auto&) {
             d.configure(editor, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {250, 200});
         },
         120, all},
        {"the root is drawn on at the bottom",
         [](Desktop& d, auto&, auto&) { d.fill(0, kHeight - 5, kWidth, 5, 0xffffff); }, 5, small},
        {"the caller drew over some rows",
         [](Desktop&, std::vector<uint8_t>& picture, ChangedRows& marks) {
             std::memset(picture.data() + 100 * kWidth * 4, 0x7f, 10 * kWidth * 4);
             marks.mark(100, 110);
         },
         10, small},
        {"a window covers the screen",
         [&](Desktop& d, auto&, auto&) { cover = d.plainWindow(0, 0, kWidth, kHeight, 0xeeeeee); },
         all, all},
        {"it goes again", [&](Desktop& d, auto&, auto&) { d.unmap(cover); }, all, all},
        {"nothing changes after that", [](Desktop&, auto&, auto&) {}, none, none},
    };

    std::vector<uint8_t> followed(size_t{kWidth} * kHeight * 4);
    std::vector<uint8_t> grabbed(followed.size());
    ChangedRows changed;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        changed.resize(kHeight);
        changed.clear();
        step.act(desktop, followed, changed);
        desktop.sync();
        ASSERT_TRUE(following->captureInto(followed.data(), kWidth, kHeight, &changed))
            << following->error();
        ASSERT_TRUE(whole->captureInto(grabbed.data(), kWidth, kHeight)) << whole->error();
        EXPECT_EQ(firstDifferentRow(followed, grabbed), -1);
        if (serverHasDamage) {
            EXPECT_GE(changedRowCount(changed), step.min);
            EXPECT_LE(changedRowCount(changed), step.max);
        } else {
            EXPECT_TRUE(changed.all());
        }
    }

    // Another picture, or another size, is written whole.
    std::vector<uint8_t> other(followed.size());
    changed.clear();
    ASSERT_TRUE(following->captureInto(other.data(), kWidth, kHeight, &changed));
    EXPECT_TRUE(changed.all());
    EXPECT_EQ(firstDifferentRow(other, grabbed), -1);
    std::vector<uint8_t> half(followed.size() / 4);
    ASSERT_TRUE(following->captureInto(half.data(), kWidth / 2, kHeight / 2, &changed));
    EXPECT_EQ(changed.height(), kHeight / 2);
    EXPECT_TRUE(changed.all());
}

// The pointer drawn into the picture where the server shows it, with its
// image, also partly off the screen; where it was before, the screen again;
// and nothing once turned off. The server's own pointer is the cursor
// font's, whose pixels are opaque or clear.
TEST(DisplayCapturePointer, IsDrawnWhereTheServerShowsIt) {
    test::XvfbServer xvfb(test::XvfbOptions{kWidth, kHeight, 24, true});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    Desktop desktop(xvfb.display());
    ASSERT_TRUE(desktop.ok());
    desktop.paintRoot();
    std::string error;
    auto capture = DisplayCapture::open(xvfb.display(), &error);
    ASSERT_TRUE(capture) << error;
    auto plain = DisplayCapture::open(xvfb.display(), &error, false);
    ASSERT_TRUE(plain) << error;
    capture->setDrawsPointer(true);

    std::vector<uint8_t> picture(size_t{kWidth} * kHeight * 4);
    std::vector<uint8_t> screen(picture.size());
    ChangedRows changed;
    struct Place {
        int x, y;
    };
    for (const Place at :
         {Place{100, 80}, Place{300, 200}, Place{2, 1}, Place{kWidth - 3, 200}, Place{300, 200}}) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        desktop.warpPointer(at.x, at.y);
        desktop.sync();
        const Desktop::Pointer pointer = desktop.pointer();
        ASSERT_GT(pointer.width, 0);
        changed.clear();
        ASSERT_TRUE(capture->captureInto(picture.data(), kWidth, kHeight, &changed));
        ASSERT_TRUE(plain->captureInto(screen.data(), kWidth, kHeight));
        // The screen with the pointer's opaque pixels over it.
        std::vector<uint8_t> expected = screen;
        int opaque = 0;
        for (int y = 0; y < pointer.height; ++y) {
            for (int x = 0; x < pointer.width; ++x) {
                const uint32_t pixel = pointer.argb[size_t(y) * pointer.width + x];
                const int sx = pointer.x + x;
                const int sy = pointer.y + y;
                if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) continue;
                ASSERT_TRUE(pixel >> 24 == 0 || pixel >> 24 == 255) << std::hex << pixel;
                if (pixel >> 24 == 0) continue;
                std::memcpy(&expected[(size_t(sy) * kWidth + sx) * 4], &pixel, 4);
                ++opaque;
            }
        }
        EXPECT_GT(opaque, 10);
        EXPECT_EQ(firstDifferentRow(picture, expected), -1);
        EXPECT_TRUE(changed.anyIn(at.y, at.y + 1));
    }

    // Still where it was: nothing changed. Turned off: the screen alone.
    changed.clear();
    ASSERT_TRUE(capture->captureInto(picture.data(), kWidth, kHeight, &changed));
    EXPECT_FALSE(changed.any());
    capture->setDrawsPointer(false);
    ASSERT_TRUE(capture->captureInto(picture.data(), kWidth, kHeight, &changed));
    ASSERT_TRUE(plain->captureInto(screen.data(), kWidth, kHeight));
    EXPECT_EQ(firstDifferentRow(picture, screen), -1);
}

INSTANTIATE_TEST_SUITE_P(Servers, DamageCapture, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithDamage" : "WithoutDamage";
});

}  // namespace
}  // namespace trevalo::platform
