// A user's client on a test's X display, drawing with plain xcb on a
// true-colour screen of depth 24 (a pixel is 0xRRGGBB); its windows live as
// long as it does.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "XcbHandles.h"

namespace trevalo::test {

class XClient {
  public:
    explicit XClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(conn_.get())) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
        gc_ = xcb_generate_id(conn_.get());
        xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
    }
    bool ok() const { return screen_ != nullptr; }
    xcb_window_t root() const { return screen_->root; }
    xcb_connection_t* conn() const { return conn_.get(); }

    // Paints a rectangle of the root window, or of `on` (sync() to have it
    // drawn).
    void fill(int x, int y, int w, int h, uint32_t pixel) { fillIn(root(), x, y, w, h, pixel); }
    void fillIn(xcb_drawable_t on, int x, int y, int w, int h, uint32_t pixel) {
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(conn_.get(), on, gc_, 1, &rect);
    }

    // A mapped window of one colour.
    xcb_window_t plainWindow(int x, int y, int w, int h, uint32_t background) {
        return create(root(), x, y, w, h, background);
    }

    // A mapped window whose content the server paints itself: its
    // background, and a child of another colour over its top left quarter.
    xcb_window_t window(int x, int y, int w, int h, uint32_t background, uint32_t corner) {
        const xcb_window_t id = create(root(), x, y, w, h, background);
        create(id, 0, 0, w / 2, h / 2, corner);
        sync();
        return id;
    }

    void warpPointer(int x, int y) {
        xcb_warp_pointer(conn_.get(), XCB_NONE, root(), 0, 0, 0, 0, int16_t(x), int16_t(y));
    }

    void configure(xcb_window_t id, uint16_t mask, std::vector<uint32_t> values) {
        xcb_configure_window(conn_.get(), id, mask, values.data());
        sync();
    }

    void unmap(xcb_window_t id) { xcb_unmap_window(conn_.get(), id); }

    // Returns once the server has handled everything sent so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    }

  private:
    xcb_window_t create(xcb_window_t parent, int x, int y, int w, int h, uint32_t background) {
        const xcb_window_t id = xcb_generate_id(conn_.get());
        const uint32_t values[] = {background};
        xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, id, parent, int16_t(x), int16_t(y),
                          uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(conn_.get(), id);
        return id;
    }

    platform::ConnectionPtr conn_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

}  // namespace trevalo::test
