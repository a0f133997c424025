// Picking a window by clicking it on a private X display, with xdotool as
// the user's mouse and keyboard.
#include "WindowPicker.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

using namespace std::chrono_literals;

// A display with two plain windows side by side, the right one inside a
// frame with WM_STATE on its child, as a window manager leaves them.
class WindowPickerTest : public ::testing::Test {
  protected:
    // Builds the screen the cases rely on: plain covers 20..220 on both axes, frame covers x
    // 300..500 and y 20..220, and client fills frame below its top 20 rows, so in root coordinates
    // it covers x 300..500 and y 40..220.
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok()) << xvfb.error();
        conn.reset(xcb_connect(xvfb.display().c_str(), nullptr));
        ASSERT_FALSE(xcb_connection_has_error(conn.get()));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
        plain = window(screen->root, 20, 20, 200, 200);
        frame = window(screen->root, 300, 20, 200, 200);
        client = window(frame, 0, 20, 200, 180);
        const char name[] = "WM_STATE";
        // Only client gets WM_STATE, and the framed case expects client, not frame, for a click
        // inside frame's area.
        XcbPtr<xcb_intern_atom_reply_t> state(xcb_intern_atom_reply(
            conn.get(), xcb_intern_atom(conn.get(), 0, std::strlen(name), name), nullptr));
        const uint32_t value[2] = {1, 0};
        xcb_change_property(conn.get(), XCB_PROP_MODE_REPLACE, client, state->atom, state->atom, 32,
                            2, value);
        xcb_aux_sync();
    }

    // Creates a mapped input-output child of parent at x, y, w by h, with no border and the root
    // visual, and returns its id; the requests are only queued on the connection, not waited on.
    xcb_window_t window(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        const xcb_window_t id = xcb_generate_id(conn.get());
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
        xcb_create_window(conn.get(), XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(conn.get(), id);
        return id;
    }

    // Fetching a reply waits until the server has handled every request sent before it, so the
    // windows exist and are mapped before any pick starts.
    void xcb_aux_sync() {
        XcbPtr<xcb_get_input_focus_reply_t> r(
            xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    }

    // Starts a pick and, once the pointer is grabbed, runs xdotool.
    std::optional<uint32_t> pickWith(const std::vector<std::string>& actions, std::string* error,
                                     const std::atomic<bool>* cancel = nullptr) {
        // The pick runs on another thread because it blocks until a click, a key, a cancel or its
        // 20000 ms limit, while this thread drives xdotool.
        auto picked = std::async(std::launch::async, [&] {
            return WindowPicker::pick(xvfb.display(), cancel, 20000, error);
        });
        std::this_thread::sleep_for(300ms);  // the grab is in place
        if (!actions.empty()) EXPECT_TRUE(xvfb.xdotool(actions));
        return picked.get();
    }

    test::XvfbServer xvfb;
    ConnectionPtr conn;
    xcb_window_t plain = 0, frame = 0, client = 0;
};

TEST_F(WindowPickerTest, AClickNamesTheWindowUnderIt) {
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        xcb_window_t* expected;  // null: nothing picked
        const char* error;
    };
    // Clicks at 100,100 and 400,120 fall inside plain and client, while 600,400 lies outside every
    // window created; Escape and the right button both end the pick as cancelled.
    const Case cases[] = {
        {"a plain window", {"mousemove", "100", "100", "click", "1"}, &plain, ""},
        {"a framed window: its client", {"mousemove", "400", "120", "click", "1"}, &client, ""},
        {"the bare screen",
         {"mousemove", "600", "400", "click", "1"},
         nullptr,
         "no window there: the click was on the bare screen"},
        {"Escape", {"key", "Escape"}, nullptr, "cancelled"},
        {"the right button", {"mousemove", "100", "100", "click", "3"}, nullptr, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto picked = pickWith(c.actions, &error);
        if (c.expected) {
            ASSERT_TRUE(picked) << error;
            EXPECT_EQ(*picked, *c.expected);
        } else {
            EXPECT_FALSE(picked);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(WindowPickerTest, EndsWhenCancelledAndWhenThePointerIsTaken) {
    std::atomic<bool> cancel{false};
    std::string error;
    // This pick holds the pointer until cancel turns true, so the second pick below starts while
    // the grab is in place.
    auto picked = std::async(std::launch::async, [&] {
        return WindowPicker::pick(xvfb.display(), &cancel, 20000, &error);
    });
    std::this_thread::sleep_for(300ms);
    // While one pick holds the pointer, a second cannot have it.
    std::string second;
    // With a 1000 ms limit, this pick must fail on the held pointer with its own message rather
    // than with the timeout message.
    EXPECT_FALSE(WindowPicker::pick(xvfb.display(), nullptr, 1000, &second));
    EXPECT_EQ(second, "another program holds the pointer of the X display \"" + xvfb.display() +
                          "\"; no window can be picked");
    cancel = true;
    EXPECT_FALSE(picked.get());
    EXPECT_EQ(error, "cancelled");

    // The cancelled pick has ended, so the pointer is free again; with no input, the 300 ms run
    // out and the timeout message is given.
    EXPECT_FALSE(WindowPicker::pick(xvfb.display(), nullptr, 300, &error));
    EXPECT_EQ(error, "no window was picked in time");
    // Display :999 is expected to have no server, so the pick fails at opening it.
    EXPECT_FALSE(WindowPicker::pick(":999", nullptr, 300, &error));
    EXPECT_EQ(error, "cannot open the X display \":999\"");
}

}  // namespace
}  // namespace trevalo::platform
