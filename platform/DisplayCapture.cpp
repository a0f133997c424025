#include "DisplayCapture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ChangedRows.h"
#include "Letterbox.h"
#include "Log.h"
#include "ScreenScaler.h"
#include "XcbHandles.h"
#include "ffmpeg_handles.h"

namespace trevalo::platform {
namespace {

// Larger pictures than this are a caller's mistake, and rows of width * 4
// bytes must fit an int for libswscale.
constexpr int kMaxSide = 16384;

// Full-width chroma on input: faster than the default half width here, and
// a last odd column is not mixed with the row padding.

// Slack past the picture in the segment for libswscale's vector reads.
constexpr size_t kSegmentSlack = 64;

// A SysV segment attached here and to the X server. The id is removed once
// the server holds the segment, so nothing outlives the two attachments.
class SharedSegment {
  public:
    SharedSegment() = default;
    ~SharedSegment() {
        if (serverAttached_) xcb_shm_detach(conn_, seg_);
        if (addr_) shmdt(addr_);
        if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    // Empty on success, else the message for the user.
    std::string create(xcb_connection_t* conn, size_t bytes, const std::string& display) {
        conn_ = conn;
        id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id_ < 0) {
            return "cannot make a shared memory segment of " + std::to_string(bytes) +
                   " bytes for the screen: " + std::strerror(errno);
        }
        void* addr = shmat(id_, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            return std::string("cannot map the shared memory segment for the screen: ") +
                   std::strerror(errno);
        }
        addr_ = static_cast<uint8_t*>(addr);
        seg_ = xcb_generate_id(conn);
        XcbPtr<xcb_generic_error_t> error(
            xcb_request_check(conn, xcb_shm_attach_checked(conn, seg_, id_, 0)));
        if (error || xcb_connection_has_error(conn)) {
            return "the X server at \"" + display +
                   "\" refused to share memory with this program (MIT-SHM); a display on "
                   "another machine cannot be captured";
        }
        serverAttached_ = true;
        shmctl(id_, IPC_RMID, nullptr);
        id_ = -1;
        return {};
    }

    uint8_t* data() const { return addr_; }
    xcb_shm_seg_t seg() const { return seg_; }

  private:
    xcb_connection_t* conn_ = nullptr;
    int id_ = -1;
    uint8_t* addr_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
    bool serverAttached_ = false;
};

// The XFixes major version the server speaks, 0 without it. A client must
// ask before its first XFixes request.
int xfixesVersion(xcb_connection_t* conn) {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return 0;
    XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        conn, xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, 0), nullptr));
    return version ? static_cast<int>(version->major_version) : 0;
}

// What the X server reports as drawn on the root window and its children
// since the last take(): a Damage object and an XFixes region to read it
// through. Both go with the connection too; freed here when the capture goes
// first.
class DamageTracker {
  public:
    DamageTracker() = default;
    ~DamageTracker() {
        if (!conn_ || xcb_connection_has_error(conn_)) return;
        xcb_damage_destroy(conn_, damage_);
        xcb_xfixes_destroy_region(conn_, region_);
        xcb_flush(conn_);
    }
    DamageTracker(const DamageTracker&) = delete;
    DamageTracker& operator=(const DamageTracker&) = delete;

    // Starts tracking; false when the server lacks Damage 1.1 or XFixes 2.
    bool start(xcb_connection_t* conn, xcb_window_t root) {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
        if (!damage || !damage->present || xfixesVersion(conn) < 2) return false;
        // Damage too must be told the version this client speaks before use.
        XcbPtr<xcb_damage_query_version_reply_t> damageVersion(xcb_damage_query_version_reply(
            conn,
            xcb_damage_query_version(conn, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        if (!damageVersion) return false;
        region_ = xcb_generate_id(conn);
        damage_ = xcb_generate_id(conn);
        xcb_xfixes_create_region(conn, region_, 0, nullptr);
        // One event when the damage turns non-empty; the events are not read,
        // take() asks for the damage itself.
        xcb_damage_create(conn, damage_, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        conn_ = conn;
        return true;
    }

    // Marks in *rows the rows of the rectangle at (x, y), `width` wide, that
    // were drawn since the last take, and starts afresh. A drawing after the
    // server handled this is reported by the next take. False when the
    // connection failed.
    bool take(ChangedRows* rows, int x, int y, int width) {
        xcb_damage_subtract(conn_, damage_, XCB_NONE, region_);
        XcbPtr<xcb_xfixes_fetch_region_reply_t> reply(
            xcb_xfixes_fetch_region_reply(conn_, xcb_xfixes_fetch_region(conn_, region_), nullptr));
        if (!reply) return false;
        const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(reply.get());
        const int n = xcb_xfixes_fetch_region_rectangles_length(reply.get());
        for (int i = 0; i < n; ++i) {
            if (r[i].x + r[i].width <= x || r[i].x >= x + width) continue;
            rows->mark(r[i].y - y, r[i].y + r[i].height - y);
        }
        return true;
    }

  private:
    xcb_connection_t* conn_ = nullptr;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
};

// How the server lays out one pixel of a ZPixmap image of the root window.
struct PixelLayout {
    int depth;
    int bitsPerPixel;
    uint32_t redMask;
    bool msbFirst;  // image byte order
    AVPixelFormat format;
};

// True-colour layouts with the libswscale format that reads them; green sits
// in the middle in all of them, so the red mask and the byte order decide.
constexpr PixelLayout kLayouts[] = {
    {24, 32, 0xff0000, false, AV_PIX_FMT_BGR0},
    {24, 32, 0xff0000, true, AV_PIX_FMT_0RGB},
    {24, 32, 0x0000ff, false, AV_PIX_FMT_RGB0},
    {24, 32, 0x0000ff, true, AV_PIX_FMT_0BGR},
    {32, 32, 0xff0000, false, AV_PIX_FMT_BGR0},
    {32, 32, 0xff0000, true, AV_PIX_FMT_0RGB},
    {32, 32, 0x0000ff, false, AV_PIX_FMT_RGB0},
    {32, 32, 0x0000ff, true, AV_PIX_FMT_0BGR},
    {24, 24, 0xff0000, false, AV_PIX_FMT_BGR24},
    {24, 24, 0xff0000, true, AV_PIX_FMT_RGB24},
    {24, 24, 0x0000ff, false, AV_PIX_FMT_RGB24},
    {24, 24, 0x0000ff, true, AV_PIX_FMT_BGR24},
    {30, 32, 0x3ff00000, false, AV_PIX_FMT_X2RGB10LE},
    {30, 32, 0x3ff00000, true, AV_PIX_FMT_X2RGB10BE},
    {30, 32, 0x000003ff, false, AV_PIX_FMT_X2BGR10LE},
    {30, 32, 0x000003ff, true, AV_PIX_FMT_X2BGR10BE},
    {16, 16, 0xf800, false, AV_PIX_FMT_RGB565LE},
    {16, 16, 0xf800, true, AV_PIX_FMT_RGB565BE},
    {16, 16, 0x001f, false, AV_PIX_FMT_BGR565LE},
    {16, 16, 0x001f, true, AV_PIX_FMT_BGR565BE},
    {15, 16, 0x7c00, false, AV_PIX_FMT_RGB555LE},
    {15, 16, 0x7c00, true, AV_PIX_FMT_RGB555BE},
    {15, 16, 0x001f, false, AV_PIX_FMT_BGR555LE},
    {15, 16, 0x001f, true, AV_PIX_FMT_BGR555BE},
};

const char* visualClassName(uint8_t c) {
    switch (c) {
        case XCB_VISUAL_CLASS_STATIC_GRAY:
            return "StaticGray";
        case XCB_VISUAL_CLASS_GRAY_SCALE:
            return "GrayScale";
        case XCB_VISUAL_CLASS_STATIC_COLOR:
            return "StaticColor";
        case XCB_VISUAL_CLASS_PSEUDO_COLOR:
            return "PseudoColor";
        case XCB_VISUAL_CLASS_TRUE_COLOR:
            return "TrueColor";
        case XCB_VISUAL_CLASS_DIRECT_COLOR:
            return "DirectColor";
    }
    return "unknown";
}

const xcb_visualtype_t* findVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id) return v.data;
        }
    }
    return nullptr;
}

const xcb_format_t* findFormat(const xcb_setup_t* setup, uint8_t depth) {
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == depth) return f.data;
    }
    return nullptr;
}

struct ScreenFormat {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int stride = 0;  // bytes per row of a ZPixmap of the width asked for
    int bytesPerPixel = 0;
};

// The libswscale reading of the root window's pixels at this depth and
// width, or a message.
ScreenFormat screenFormat(const xcb_setup_t* setup, const xcb_screen_t* screen, int depth,
                          int width, std::string* error) {
    const xcb_visualtype_t* visual = findVisual(screen, screen->root_visual);
    const xcb_format_t* format = findFormat(setup, static_cast<uint8_t>(depth));
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    if (visual && format && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        for (const PixelLayout& l : kLayouts) {
            if (l.depth == depth && l.bitsPerPixel == format->bits_per_pixel &&
                l.redMask == visual->red_mask && l.msbFirst == msbFirst &&
                sws_isSupportedInput(l.format)) {
                const int pad = format->scanline_pad > 0 ? format->scanline_pad : 8;
                const int rowBits = width * format->bits_per_pixel;
                return {l.format, (rowBits + pad - 1) / pad * pad / 8, l.bitsPerPixel / 8};
            }
        }
    }
    *error = "the screen's pixel format cannot be captured (depth " + std::to_string(depth) + ", " +
             (format ? std::to_string(format->bits_per_pixel) : std::string("unknown")) +
             " bits per pixel, " + (visual ? visualClassName(visual->_class) : "unknown") +
             " visual); use a true-colour screen of depth 24";
    return {};
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// An X id as xwininfo and xdotool show it.
std::string windowText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}

// A premultiplied ARGB pixel over an opaque xRGB one.
uint32_t over(uint32_t src, uint32_t dst) {
    const uint32_t keep = 255 - (src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xff;
        const uint32_t d = (dst >> shift) & 0xff;
        out |= std::min<uint32_t>(255, s + (d * keep + 127) / 255) << shift;
    }
    return out;
}

// The rectangle both cover; empty (all 0) when they do not meet.
Placement intersection(const Placement& a, const Placement& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (left >= right || top >= bottom) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace

struct DisplayCapture::Impl {
    // Declared before the segment, which detaches through it.
    ConnectionPtr conn;
    std::unique_ptr<SharedSegment> segment;
    size_t segmentBytes = 0;
    std::unique_ptr<DamageTracker> damage;  // null: every grab takes the whole source
    std::string name;
    const xcb_setup_t* setup = nullptr;    // owned by the connection
    const xcb_screen_t* screen = nullptr;  // owned by the connection
    xcb_window_t root = 0;

    // The screen now.
    int screenWidth = 0;
    int screenHeight = 0;
    int depth = 0;
    // What is captured; its rectangle on the root window now (the screen,
    // the region, or where the window is), the part of that on the screen,
    // and the reference: its size at open, setSource or the last refresh.
    Source target;
    Placement area;
    Placement onScreen;
    int referenceWidth = 0;
    int referenceHeight = 0;
    // The window source was destroyed or unmapped: every capture fails.
    bool closed = false;

    // The segment holds the area in rows of source.stride bytes, black
    // where it is off the screen. When it sticks out sideways, a grab lands
    // at scratchOffset first, one row of scratchStride bytes per row of the
    // area, and is copied into place.
    ScreenFormat source;
    size_t scratchOffset = 0;
    int scratchStride = 0;

    // The segment holds the whole area as of the last grab, which renewed
    // screenRows of it (rows of the area); with damage a grab renews only
    // the rows drawn since.
    bool segmentWhole = false;
    ChangedRows screenRows;
    std::vector<xcb_shm_get_image_cookie_t> cookies;  // a grab's requests, one per run of rows
    // The picture that the last capture wrote completely, and its size.
    const uint8_t* lastDst = nullptr;
    int lastWidth = 0;
    int lastHeight = 0;

    // The pointer, drawn into the pictures of a screen of 32-bit pixels when
    // drawPointer and the server has XFixes: its image as last read, its
    // place in the area (width 0: none), where it is in the last picture,
    // and the area's pixels it covers while drawn into the segment.
    bool drawPointer = false;
    bool pointerReadable = false;
    XcbPtr<xcb_xfixes_get_cursor_image_reply_t> pointer;
    Placement pointerAt;
    Placement lastPointerAt;
    uint32_t lastPointerSerial = 0;
    Placement coveredAt;
    std::vector<uint32_t> covered;

    // The scaler and what it was made for.
    ScreenScaler scaler;

    std::string error;

    // Takes a screen of this size and depth with the area at `at`: the
    // pixel format, the segment's layout and a segment large enough. Empty
    // on success, else the message for the user; what was known so far is
    // then kept. Allocates only for a larger area.
    std::string arrange(Placement at, int width, int height, int newDepth) {
        if (at.width > kMaxSide || at.height > kMaxSide)
            return "more than " + std::to_string(kMaxSide) + " pixels a side";
        std::string message;
        const ScreenFormat format = screenFormat(setup, screen, newDepth, at.width, &message);
        if (format.format == AV_PIX_FMT_NONE) return message;
        const Placement seen = intersection(at, {0, 0, width, height});
        const bool sideways = seen.width > 0 && seen.width < at.width;
        const int scratch =
            sideways ? screenFormat(setup, screen, newDepth, seen.width, &message).stride : 0;
        const size_t picture = static_cast<size_t>(format.stride) * at.height;
        const size_t bytes = picture + static_cast<size_t>(scratch) * at.height + kSegmentSlack;
        if (!segment || bytes > segmentBytes) {
            segment.reset();
            segmentBytes = 0;
            auto larger = std::make_unique<SharedSegment>();
            message = larger->create(conn.get(), bytes, name);
            if (!message.empty()) return message;
            segment = std::move(larger);
            segmentBytes = bytes;
        }
        screenWidth = width;
        screenHeight = height;
        depth = newDepth;
        area = at;
        onScreen = seen;
        source = format;
        scratchOffset = picture;
        scratchStride = scratch;
        segmentWhole = false;
        screenRows.resize(at.height);
        cookies.resize(static_cast<size_t>(at.height / ChangedRows::kBandRows + 1));
        return {};
    }

    bool changeTo(int width, int height, int newDepth) {
        const Placement at =
            target.kind == Source::Kind::Screen ? Placement{0, 0, width, height} : area;
        const std::string message = arrange(at, width, height, newDepth);
        if (!message.empty()) {
            error = "the screen changed to " + sizeText(width, height) +
                    " and cannot be captured: " + message;
            return false;
        }
        logLine("DisplayCapture", "the screen of " + name + " is now " + sizeText(width, height));
        return true;
    }

    void markClosed() {
        closed = true;
        error = "the window " + windowText(target.window) + " was closed";
    }

    // Follows the last size change of the root window that the server has
    // announced, and notes the window source's unmapping or destruction.
    // False when either cannot be followed (error tells).
    bool followEvents() {
        int width = screenWidth;
        int height = screenHeight;
        const bool followsWindow = target.kind == Source::Kind::Window;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(conn.get())) {
            XcbPtr<xcb_generic_event_t> event(raw);
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(raw);
                if (configure->window != root) continue;
                width = configure->width;
                height = configure->height;
            } else if (type == XCB_UNMAP_NOTIFY && followsWindow) {
                const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(raw);
                if (unmap->window == target.window) closed = true;
            } else if (type == XCB_DESTROY_NOTIFY && followsWindow) {
                const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
                if (destroy->window == target.window) closed = true;
            }
        }
        if (closed) {
            markClosed();
            return false;
        }
        if (width == screenWidth && height == screenHeight) return true;
        return changeTo(width, height, depth);
    }

    enum class WindowState { Shown, Hidden, Gone, Lost };

    // Where the inside of window `id` is on the root window, and with
    // askShown whether it is shown; one round trip.
    WindowState readWindow(xcb_window_t id, Placement* at, bool askShown) {
        xcb_connection_t* c = conn.get();
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, id);
        const xcb_translate_coordinates_cookie_t placeCookie =
            xcb_translate_coordinates(c, id, root, 0, 0);
        xcb_get_window_attributes_cookie_t attributesCookie{};
        if (askShown) attributesCookie = xcb_get_window_attributes(c, id);
        xcb_generic_error_t* rawError = nullptr;
        XcbPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, geometryCookie, &rawError));
        XcbPtr<xcb_generic_error_t> geometryError(rawError);
        rawError = nullptr;
        XcbPtr<xcb_translate_coordinates_reply_t> place(
            xcb_translate_coordinates_reply(c, placeCookie, &rawError));
        XcbPtr<xcb_generic_error_t> placeError(rawError);
        XcbPtr<xcb_get_window_attributes_reply_t> attributes;
        if (askShown) {
            rawError = nullptr;
            attributes.reset(xcb_get_window_attributes_reply(c, attributesCookie, &rawError));
            XcbPtr<xcb_generic_error_t> attributesError(rawError);
        }
        if (xcb_connection_has_error(c)) return WindowState::Lost;
        if (!geometry || !place || (askShown && !attributes)) return WindowState::Gone;
        *at = {place->dst_x, place->dst_y, geometry->width, geometry->height};
        if (askShown && attributes->map_state != XCB_MAP_STATE_VIEWABLE) return WindowState::Hidden;
        return WindowState::Shown;
    }

    // Makes the area the source's rectangle now: the screen, the region, or
    // where the window is (asked each time: a window manager moves the
    // frame around it, which tells the window nothing). False when the
    // window was closed or it cannot be captured (error tells).
    bool followSource() {
        Placement at;
        switch (target.kind) {
            case Source::Kind::Screen:
                at = {0, 0, screenWidth, screenHeight};
                break;
            case Source::Kind::Region:
                at = {target.x, target.y, target.width, target.height};
                break;
            case Source::Kind::Window:
                switch (readWindow(target.window, &at, false)) {
                    case WindowState::Lost:
                        error = "the connection to the X server was lost";
                        return false;
                    case WindowState::Gone:
                        markClosed();
                        return false;
                    case WindowState::Shown:
                    case WindowState::Hidden:
                        break;
                }
                break;
        }
        if (at == area) return true;
        const std::string message = arrange(at, screenWidth, screenHeight, depth);
        if (message.empty()) return true;
        error = "cannot capture " + sizeText(at.width, at.height) + ": " + message;
        return false;
    }

    // The root window's size and depth now, by a round trip.
    bool readGeometry(int* width, int* height, int* rootDepth) {
        XcbPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), root), nullptr));
        if (!geometry) {
            error = "the connection to the X server was lost";
            return false;
        }
        *width = geometry->width;
        *height = geometry->height;
        *rootDepth = geometry->depth;
        return true;
    }

    // Copies the area from the root window into the segment: the rows drawn
    // since the last grab when the server reports damage and the segment
    // holds the area, else all of it; screenRows tells which. Runs of rows
    // keep the segment's layout. libxcb mallocs the small replies.
    bool grab() {
        if (!segment) {
            error = "no shared memory segment for the screen";
            return false;
        }
        screenRows.clear();
        if (damage && !damage->take(&screenRows, area.x, area.y, area.width)) {
            error = "the connection to the X server was lost";
            return false;
        }
        if (!damage || !segmentWhole) screenRows.markAll();
        segmentWhole = false;  // until every run is in
        // Whole rows of the area are on the screen, from firstRow to endRow.
        const bool direct = onScreen.x == area.x && onScreen.width == area.width;
        const int firstRow = onScreen.y - area.y;
        const int endRow = firstRow + onScreen.height;
        size_t sent = 0;
        screenRows.forEachRun([&](int top, int bottom) {
            top = std::max(top, firstRow);
            bottom = std::min(bottom, endRow);
            if (top >= bottom) return;
            const size_t offset = direct ? static_cast<size_t>(top) * source.stride
                                         : scratchOffset + static_cast<size_t>(top) * scratchStride;
            cookies[sent++] = xcb_shm_get_image(
                conn.get(), root, static_cast<int16_t>(onScreen.x),
                static_cast<int16_t>(area.y + top), static_cast<uint16_t>(onScreen.width),
                static_cast<uint16_t>(bottom - top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg(),
                static_cast<uint32_t>(offset));
        });
        bool grabbed = true;
        for (size_t i = 0; i < sent; ++i) {
            xcb_generic_error_t* rawError = nullptr;
            XcbPtr<xcb_shm_get_image_reply_t> reply(
                xcb_shm_get_image_reply(conn.get(), cookies[i], &rawError));
            XcbPtr<xcb_generic_error_t> xError(rawError);
            if (reply || !grabbed) continue;
            grabbed = false;
            if (xError) {
                error = "the X server did not copy the screen (X error " +
                        std::to_string(xError->error_code) + ")";
            } else {
                error = "the connection to the X server was lost";
            }
        }
        if (grabbed && (!direct || firstRow > 0 || endRow < area.height))
            placeRows(direct, firstRow, endRow);
        segmentWhole = grabbed;
        return grabbed;
    }

    // Completes the rows of screenRows of an area not wholly on the screen:
    // black off it, and the scratch rows copied in between.
    void placeRows(bool direct, int firstRow, int endRow) {
        const size_t rowBytes = static_cast<size_t>(source.stride);
        const size_t left = static_cast<size_t>(onScreen.x - area.x) * source.bytesPerPixel;
        const size_t seen = static_cast<size_t>(onScreen.width) * source.bytesPerPixel;
        screenRows.forEachRun([&](int top, int bottom) {
            for (int y = top; y < bottom; ++y) {
                uint8_t* row = segment->data() + static_cast<size_t>(y) * rowBytes;
                if (y < firstRow || y >= endRow) {
                    std::memset(row, 0, rowBytes);
                } else if (!direct) {
                    const uint8_t* from =
                        segment->data() + scratchOffset + static_cast<size_t>(y) * scratchStride;
                    std::memset(row, 0, left);
                    std::memcpy(row + left, from, seen);
                    std::memset(row + left + seen, 0, rowBytes - left - seen);
                }
            }
        });
    }

    // Grabs the source as it is now. A size change of the screen announced
    // before or during the grab, or one that made the grab fail (a smaller
    // screen), is followed and the grab made again.
    bool grabCurrent() {
        if (!followEvents() || !followSource()) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int width = screenWidth;
            const int height = screenHeight;
            const bool grabbed = grab();
            if (xcb_connection_has_error(conn.get())) {
                error = "the connection to the X server was lost";
                return false;
            }
            if (!followEvents()) return false;
            const bool changed = width != screenWidth || height != screenHeight;
            if (grabbed && !changed) return true;
            if (!grabbed && !changed) {
                // No announcement (yet): ask the server what the screen is.
                const std::string grabError = error;
                int w = 0, h = 0, d = 0;
                if (!readGeometry(&w, &h, &d)) return false;
                if (w == width && h == height && d == depth) {
                    error = grabError;
                    return false;
                }
                if (!changeTo(w, h, d)) return false;
            }
        }
        error = "the screen kept changing size";
        return false;
    }

    // Reads the pointer's image and place in the area into pointer and
    // pointerAt.
    void readPointer() {
        pointerAt = {};
        if (!drawPointer || !pointerReadable || source.format != AV_PIX_FMT_BGR0) return;
        pointer.reset(xcb_xfixes_get_cursor_image_reply(
            conn.get(), xcb_xfixes_get_cursor_image(conn.get()), nullptr));
        if (!pointer) return;
        const Placement at{pointer->x - pointer->xhot - area.x, pointer->y - pointer->yhot - area.y,
                           pointer->width, pointer->height};
        if (intersection(at, {0, 0, area.width, area.height}).width > 0) pointerAt = at;
    }

    // Draws the pointer into the segment over the area, keeping what it
    // covers for restoreSegment. Allocates only for a larger pointer.
    void drawPointerIntoSegment() {
        const Placement& p = pointerAt;
        const int left = std::max(p.x, 0);
        const int top = std::max(p.y, 0);
        const int right = std::min(p.x + p.width, area.width);
        const int bottom = std::min(p.y + p.height, area.height);
        coveredAt = {};
        if (left >= right || top >= bottom) return;
        coveredAt = {left, top, right - left, bottom - top};
        covered.resize(static_cast<size_t>(coveredAt.width) * coveredAt.height);
        const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(pointer.get());
        uint32_t* keep = covered.data();
        for (int y = top; y < bottom; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(segment->data() +
                                                    static_cast<size_t>(y) * source.stride);
            const uint32_t* from = image + static_cast<size_t>(y - p.y) * p.width - p.x;
            for (int x = left; x < right; ++x) {
                *keep++ = row[x];
                row[x] = over(from[x], row[x]);
            }
        }
    }

    void restoreSegment() {
        const uint32_t* keep = covered.data();
        for (int y = coveredAt.y; y < coveredAt.y + coveredAt.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(segment->data() +
                                                    static_cast<size_t>(y) * source.stride);
            std::copy(keep, keep + coveredAt.width, row + coveredAt.x);
            keep += coveredAt.width;
        }
        coveredAt = {};
    }

    // The reference stretched over width x height; an area of another size
    // fitted at its aspect ratio into that, centred.
    Placement place(int width, int height) const {
        return placeFitted(area.width, area.height, referenceWidth, referenceHeight, width, height);
    }

    // The scaler of the frame into a width x height picture; nullptr, with
    // error set, when there is none.
    SwsContext* scalerFor(int width, int height) {
        SwsContext* sws = scaler.get(area.width, area.height, source.format, width, height);
        if (!sws) error = "cannot scale the screen to " + sizeText(width, height);
        return sws;
    }
};

std::unique_ptr<DisplayCapture> DisplayCapture::open(const std::string& display, std::string* error,
                                                     bool followDamage) {
    std::string ignored;
    if (!error) error = &ignored;
    const char* env = std::getenv("DISPLAY");
    const std::string name = display.empty() ? (env ? env : "") : display;
    if (name.empty()) {
        *error = "no display to capture: $DISPLAY is not set";
        return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    impl->name = name;
    int screenNumber = 0;
    impl->conn.reset(connectDisplay(name.c_str(), &screenNumber));
    switch (xcb_connection_has_error(impl->conn.get())) {
        case 0:
            break;
        case XCB_CONN_CLOSED_PARSE_ERR:
            *error = "\"" + name + "\" is not an X display name";
            return nullptr;
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            *error = "the X server at \"" + name + "\" has no such screen";
            return nullptr;
        default:
            *error = "cannot connect to the X server at \"" + name +
                     "\": no X server is running there, or it refused this user";
            return nullptr;
    }
    xcb_connection_t* conn = impl->conn.get();
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const xcb_screen_t* screen = nullptr;
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), ++index) {
        if (index == screenNumber) screen = it.data;
    }
    if (!screen) {
        *error = "the X server at \"" + name + "\" has no such screen";
        return nullptr;
    }
    impl->setup = setup;
    impl->screen = screen;
    impl->root = screen->root;
    // Size changes of the root window (RandR) arrive as ConfigureNotify.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, impl->root, XCB_CW_EVENT_MASK, &mask);

    int width = screen->width_in_pixels;
    int height = screen->height_in_pixels;
    int depth = screen->root_depth;
    if (!impl->readGeometry(&width, &height, &depth)) {
        *error = "cannot read the screen of \"" + name + "\": " + impl->error;
        return nullptr;
    }
    ScreenFormat format = screenFormat(setup, screen, depth, width, error);
    if (format.format == AV_PIX_FMT_NONE) return nullptr;

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
    XcbPtr<xcb_shm_query_version_reply_t> version;
    if (shm && shm->present) {
        version.reset(xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr));
    }
    if (!version) {
        *error = "the X server at \"" + name +
                 "\" does not offer shared memory (MIT-SHM), which screen capture needs";
        return nullptr;
    }
    *error = impl->arrange({0, 0, width, height}, width, height, depth);
    if (!error->empty()) return nullptr;
    if (followDamage) {
        auto damage = std::make_unique<DamageTracker>();
        if (damage->start(conn, impl->root)) impl->damage = std::move(damage);
    }
    impl->pointerReadable = xfixesVersion(conn) >= 1;
    impl->referenceWidth = width;
    impl->referenceHeight = height;
    if (!impl->grab()) {
        *error = "cannot read the screen of \"" + name + "\": " + impl->error;
        return nullptr;
    }
    impl->error.clear();
    logLine("DisplayCapture", "capturing " + name + ": " + sizeText(width, height) + ", " +
                                  av_get_pix_fmt_name(impl->source.format) +
                                  (impl->damage ? ", changes only" : ", whole screen"));
    return std::unique_ptr<DisplayCapture>(new DisplayCapture(std::move(impl)));
}

DisplayCapture::DisplayCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DisplayCapture::~DisplayCapture() = default;

bool DisplayCapture::refresh(std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Impl& d = *impl_;
    const auto unread = [&] {
        *error = d.closed ? d.error : "cannot read the screen of \"" + d.name + "\": " + d.error;
        return false;
    };
    int width = 0, height = 0, depth = 0;
    const bool read = !xcb_connection_has_error(d.conn.get()) && d.followEvents() &&
                      d.readGeometry(&width, &height, &depth);
    if (!read) return unread();
    if ((width != d.screenWidth || height != d.screenHeight || depth != d.depth) &&
        !d.changeTo(width, height, depth)) {
        *error = d.error;
        return false;
    }
    if (!d.followSource()) return unread();
    d.referenceWidth = d.area.width;
    d.referenceHeight = d.area.height;
    d.segmentWhole = false;
    if (!d.grab()) {
        *error = "cannot read the screen of \"" + d.name + "\": " + d.error;
        return false;
    }
    d.error.clear();
    return true;
}

bool DisplayCapture::setSource(const Source& source, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Impl& d = *impl_;
    xcb_connection_t* conn = d.conn.get();
    const auto lost = [&] {
        *error =
            "cannot read the screen of \"" + d.name + "\": the connection to the X server was lost";
        return false;
    };
    int width = 0, height = 0, depth = 0;
    if (xcb_connection_has_error(conn) || !d.readGeometry(&width, &height, &depth)) return lost();
    std::string what = "the screen";
    if (source.kind == Source::Kind::Region) {
        what = "the region " + std::to_string(source.x) + "," + std::to_string(source.y) + " of " +
               sizeText(source.width, source.height);
        if (source.width < 2 || source.height < 2) {
            *error = what + " is too small to record: it needs at least 2 x 2 pixels";
            return false;
        }
        if (intersection({source.x, source.y, source.width, source.height}, {0, 0, width, height})
                .width == 0) {
            *error = what + " lies outside the screen of " + d.name + ", which is " +
                     sizeText(width, height);
            return false;
        }
    } else if (source.kind == Source::Kind::Window) {
        what = "the window " + windowText(source.window);
        Placement at;
        switch (d.readWindow(source.window, &at, true)) {
            case Impl::WindowState::Lost:
                return lost();
            case Impl::WindowState::Gone:
                *error = "no window " + windowText(source.window) + " on display " + d.name;
                return false;
            case Impl::WindowState::Hidden:
                *error = what + " is not shown on display " + d.name + " (unmapped or minimised)";
                return false;
            case Impl::WindowState::Shown:
                break;
        }
        // Its unmapping and destruction arrive as events.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        XcbPtr<xcb_generic_error_t> refused(xcb_request_check(
            conn,
            xcb_change_window_attributes_checked(conn, source.window, XCB_CW_EVENT_MASK, &mask)));
        if (refused) {
            *error = "no window " + windowText(source.window) + " on display " + d.name;
            return false;
        }
    }
    const bool sameWindow = source.kind == Source::Kind::Window &&
                            d.target.kind == Source::Kind::Window &&
                            source.window == d.target.window;
    if (d.target.kind == Source::Kind::Window && !sameWindow) {
        // The window followed before is let go; an error (it is gone) is
        // dropped with the events.
        const uint32_t none = 0;
        xcb_change_window_attributes(conn, d.target.window, XCB_CW_EVENT_MASK, &none);
    }
    d.target = source;
    d.closed = false;
    if (!refresh(error)) return false;
    logLine("DisplayCapture", "capturing " + what + " of " + d.name + ": " +
                                  sizeText(d.area.width, d.area.height) + " at " +
                                  std::to_string(d.area.x) + "," + std::to_string(d.area.y));
    return true;
}

bool DisplayCapture::sourceClosed() const {
    return impl_->closed;
}

int DisplayCapture::screenWidth() const {
    return impl_->referenceWidth;
}

int DisplayCapture::screenHeight() const {
    return impl_->referenceHeight;
}

bool DisplayCapture::tracksChanges() const {
    return impl_->damage != nullptr;
}

void DisplayCapture::setDrawsPointer(bool draws) {
    impl_->drawPointer = draws;
}

bool DisplayCapture::captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) {
    Impl& d = *impl_;
    if (!dst || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        d.error = "no picture of " + std::to_string(width) + " x " + std::to_string(height) +
                  " to capture into";
        return false;
    }
    if (!d.grabCurrent()) return false;
    const Placement p = d.place(width, height);
    const bool whole = p.width == width && p.height == height;
    const bool sameDst = dst == d.lastDst && width == d.lastWidth && height == d.lastHeight;
    d.lastDst = nullptr;  // until it is written completely
    if (changed && changed->height() != height) changed->resize(height);

    // At the area's own size a 32-bit little-endian screen only needs its
    // padding byte made opaque: one pass instead of a conversion, over the
    // rows that changed since the last capture into the same picture.
    // A region or window of an odd size goes into a picture of even size
    // cut by a column or a row rather than scaled.
    const bool cut = d.target.kind != Source::Kind::Screen && d.area.width == d.referenceWidth &&
                     d.area.height == d.referenceHeight && width <= d.area.width &&
                     width >= d.area.width - 1 && height <= d.area.height &&
                     height >= d.area.height - 1;
    const bool native = whole && width == d.area.width && height == d.area.height;
    if ((native || cut) && d.source.format == AV_PIX_FMT_BGR0) {
        ChangedRows& rows = changed ? *changed : d.screenRows;
        if (!changed || !sameDst) {
            rows.markAll();
        } else {
            d.screenRows.forEachRun([&](int top, int bottom) { rows.mark(top, bottom); });
        }
        // The pointer's rows count as changed where it moved or changed
        // image, and all of them where some are rewritten.
        d.readPointer();
        const Placement& at = d.pointerAt;
        if (at != d.lastPointerAt ||
            (d.pointer && d.pointer->cursor_serial != d.lastPointerSerial)) {
            rows.mark(d.lastPointerAt.y, d.lastPointerAt.y + d.lastPointerAt.height);
            rows.mark(at.y, at.y + at.height);
        } else if (rows.anyIn(at.y, at.y + at.height)) {
            rows.mark(at.y, at.y + at.height);
        }
        d.lastPointerAt = at;
        d.lastPointerSerial = d.pointer ? d.pointer->cursor_serial : 0;
        const bool pointerDrawn = at.width > 0 && rows.anyIn(at.y, at.y + at.height);
        if (pointerDrawn) d.drawPointerIntoSegment();
        rows.forEachRun([&](int top, int bottom) {
            for (int y = top; y < bottom; ++y) {
                const auto* in = reinterpret_cast<const uint32_t*>(
                    d.segment->data() + static_cast<size_t>(y) * d.source.stride);
                auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * width * 4);
                for (int x = 0; x < width; ++x) out[x] = in[x] | 0xFF000000u;
            }
        });
        if (pointerDrawn) d.restoreSegment();
        d.lastDst = dst;
        d.lastWidth = width;
        d.lastHeight = height;
        return true;
    }
    if (changed) changed->markAll();
    SwsContext* const sws = d.scalerFor(p.width, p.height);
    if (!sws) return false;

    const uint8_t* const src[4] = {d.segment->data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {d.source.stride, 0, 0, 0};
    uint8_t* const out[4] = {dst + (static_cast<size_t>(p.y) * width + p.x) * 4, nullptr, nullptr,
                             nullptr};
    const int outStride[4] = {width * 4, 0, 0, 0};
    d.readPointer();
    d.lastPointerAt = {};  // a picture redone whole
    if (d.pointerAt.width > 0) d.drawPointerIntoSegment();
    sws_scale(sws, src, srcStride, 0, d.area.height, out, outStride);
    d.restoreSegment();

    if (!whole) {
        // Black bars around the screen, every time (the caller may have drawn
        // there), and after the scaler, whose vector stores may run a few
        // pixels past the end of a row.
        fillBars(dst, width, height, p);
    }

    // The screen has no alpha. What libswscale writes there depends on its
    // conversion path and version, so it is set here (0.6 ms for 1088 x 1920).
    makeOpaque(dst, width, height);
    d.lastDst = dst;
    d.lastWidth = width;
    d.lastHeight = height;
    return true;
}

std::string DisplayCapture::error() const {
    return impl_->error;
}

}  // namespace trevalo::platform
