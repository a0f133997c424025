/*
 * Picks a window on an X display with xcb. pick opens its own connection and grabs the pointer on
 * the root window with a crosshair from the cursor font, and it also tries to grab the keyboard.
 * It then polls for events in 100 ms steps until a click, Escape, cancellation, the deadline or a
 * broken connection. A left click on a child of the root goes through clientOf, which looks for
 * WM_STATE to find the client window. Both grabs, the cursor and the font are released before
 * returning.
 */
#include "WindowPicker.h"

#include <poll.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "XcbHandles.h"

namespace trevalo::platform {
namespace {

// The mask glyph is the next index of the same font, as the cursor creation below uses.
constexpr uint16_t kCrosshairGlyph = 34;    // the cursor font's crosshair
constexpr uint32_t kEscapeKeysym = 0xff1b;  // XK_Escape

// The atom of `name`, or XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* conn, const char* name) {
    // only_if_exists is 1, so a name the server has never interned gives XCB_ATOM_NONE rather than
    // a new atom.
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

bool hasProperty(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property) {
    // Asks for zero bytes of any type: only the reply's type matters, and it is XCB_ATOM_NONE when
    // the window lacks the property.
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, property, XCB_ATOM_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// The client window in or under `frame`: the first with WM_STATE, breadth
// first; `frame` itself where none has it (no window manager).
xcb_window_t clientOf(xcb_connection_t* conn, xcb_window_t frame) {
    const xcb_atom_t wmState = atom(conn, "WM_STATE");
    if (wmState == XCB_ATOM_NONE) return frame;
    std::vector<xcb_window_t> level{frame};
    // Checks frame and at most three levels below it; children gathered on the last pass are never
    // examined.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            if (hasProperty(conn, w, wmState)) return w;
            XcbPtr<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr));
            if (!tree) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children,
                        children + xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return frame;
}

// Whether `keycode` carries the Escape keysym.
bool isEscape(xcb_connection_t* conn, xcb_keycode_t keycode) {
    XcbPtr<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, keycode, 1), nullptr));
    if (!map) return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = 0; i < map->keysyms_per_keycode; ++i)
        if (syms[i] == kEscapeKeysym) return true;
    return false;
}

}  // namespace

std::optional<uint32_t> WindowPicker::pick(const std::string& display,
                                           const std::atomic<bool>* cancel, int limitMs,
                                           std::string* error) {
    ConnectionPtr conn(connectDisplay(display.c_str(), nullptr));
    if (!conn || xcb_connection_has_error(conn.get())) {
        *error = "cannot open the X display \"" + display + "\"";
        return std::nullopt;
    }
    xcb_connection_t* c = conn.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, kCrosshairGlyph, kCrosshairGlyph + 1, 0, 0, 0,
                            0xffff, 0xffff, 0xffff);
    // Only button events are selected, so a press arrives with child set to the root's child under
    // the pointer.
    XcbPtr<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, cursor,
                         XCB_CURRENT_TIME),
        nullptr));
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
        *error = "another program holds the pointer of the X display \"" + display +
                 "\"; no window can be picked";
        return std::nullopt;
    }
    // Escape gives up; without the keyboard (another program holds it) only
    // the right button does.
    XcbPtr<xcb_grab_keyboard_reply_t> keys(xcb_grab_keyboard_reply(
        c,
        xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    xcb_flush(c);

    std::optional<uint32_t> picked;
    *error = "cancelled";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool done = false;
    while (!done && !(cancel && cancel->load()) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        // The 100 ms timeout bounds how late *cancel and the deadline are noticed; poll's result
        // is not needed, because xcb_poll_for_event returns null when nothing came.
        poll(&p, 1, 100);
        while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit marks events sent by another client; masking it treats those like real
            // ones.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS) {
                auto* press = reinterpret_cast<xcb_button_press_event_t*>(event.get());
                done = true;
                // break leaves the event loop and done stops the outer one, with error still
                // "cancelled".
                if (press->detail != 1) break;  // another button gives up
                if (press->child == XCB_NONE) {
                    *error = "no window there: the click was on the bare screen";
                } else {
                    picked = clientOf(c, press->child);
                    error->clear();
                }
                break;
            }
            if (type == XCB_KEY_PRESS &&
                isEscape(c, reinterpret_cast<xcb_key_press_event_t*>(event.get())->detail)) {
                done = true;
                break;
            }
        }
        // A broken connection yields no more events, so without this the loop would run on until
        // the deadline.
        if (xcb_connection_has_error(c)) {
            *error = "the X display \"" + display + "\" went away";
            break;
        }
    }
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    if (keys && keys->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_free_cursor(c, cursor);
    xcb_close_font(c, font);
    xcb_flush(c);
    // Only the deadline leaves nothing done, error still "cancelled" and cancel unset; e.g.
    // limitMs 0 never enters the loop and reports this at once.
    if (!done && !picked && *error == "cancelled" && !(cancel && cancel->load()))
        *error = "no window was picked in time";
    return picked;
}

}  // namespace trevalo::platform
