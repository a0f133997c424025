#include "DisplayCapture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "Log.h"
#include "ffmpeg_handles.h"

namespace trevalo::platform {
namespace {

// Larger pictures than this are a caller's mistake, and rows of width * 4
// bytes must fit an int for libswscale.
constexpr int kMaxSide = 16384;

// Full-width chroma on input: faster than the default half width here, and
// a last odd column is not mixed with the row padding.
constexpr int kScalerFlags = SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INP;

// Slack past the picture in the segment for libswscale's vector reads.
constexpr size_t kSegmentSlack = 64;

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionClose>;

// xcb replies and errors are malloc'ed.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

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
    int stride = 0;  // bytes per row of a ZPixmap of the screen's width
};

// The libswscale reading of the root window's pixels, or a message.
ScreenFormat screenFormat(const xcb_setup_t* setup, const xcb_screen_t* screen,
                          std::string* error) {
    const xcb_visualtype_t* visual = findVisual(screen, screen->root_visual);
    const xcb_format_t* format = findFormat(setup, screen->root_depth);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    if (visual && format && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        for (const PixelLayout& l : kLayouts) {
            if (l.depth == screen->root_depth && l.bitsPerPixel == format->bits_per_pixel &&
                l.redMask == visual->red_mask && l.msbFirst == msbFirst &&
                sws_isSupportedInput(l.format)) {
                const int pad = format->scanline_pad > 0 ? format->scanline_pad : 8;
                const int rowBits = screen->width_in_pixels * format->bits_per_pixel;
                return {l.format, (rowBits + pad - 1) / pad * pad / 8};
            }
        }
    }
    *error = "the screen's pixel format cannot be captured (depth " +
             std::to_string(screen->root_depth) + ", " +
             (format ? std::to_string(format->bits_per_pixel) : std::string("unknown")) +
             " bits per pixel, " + (visual ? visualClassName(visual->_class) : "unknown") +
             " visual); use a true-colour screen of depth 24";
    return {};
}

}  // namespace

struct DisplayCapture::Impl {
    // Declared before the segment, which detaches through it.
    ConnectionPtr conn;
    SharedSegment segment;
    xcb_window_t root = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    ScreenFormat source;

    SwsContextPtr scaler;
    int scaledWidth = 0;
    int scaledHeight = 0;

    std::string error;

    // Copies the root window into the segment. libxcb mallocs the small reply.
    bool grab() {
        xcb_shm_get_image_cookie_t cookie =
            xcb_shm_get_image(conn.get(), root, 0, 0, screenWidth, screenHeight, ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg(), 0);
        xcb_generic_error_t* rawError = nullptr;
        XcbPtr<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(conn.get(), cookie, &rawError));
        XcbPtr<xcb_generic_error_t> xError(rawError);
        if (reply) return true;
        if (xError) {
            error = "the X server did not copy the screen (X error " +
                    std::to_string(xError->error_code) + "); did the screen size change?";
        } else {
            error = "the connection to the X server was lost";
        }
        return false;
    }

    bool ensureScaler(int width, int height) {
        if (scaler && width == scaledWidth && height == scaledHeight) return true;
        scaler.reset(sws_getContext(screenWidth, screenHeight, source.format, width, height,
                                    AV_PIX_FMT_BGRA, kScalerFlags, nullptr, nullptr, nullptr));
        scaledWidth = width;
        scaledHeight = height;
        if (!scaler) {
            error = "cannot scale the screen to " + std::to_string(width) + " x " +
                    std::to_string(height);
            return false;
        }
        return true;
    }
};

std::unique_ptr<DisplayCapture> DisplayCapture::open(const std::string& display,
                                                     std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    const char* env = std::getenv("DISPLAY");
    const std::string name = display.empty() ? (env ? env : "") : display;
    if (name.empty()) {
        *error = "no display to capture: $DISPLAY is not set";
        return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    impl->conn.reset(xcb_connect(name.c_str(), &screenNumber));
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
    impl->root = screen->root;
    impl->screenWidth = screen->width_in_pixels;
    impl->screenHeight = screen->height_in_pixels;
    impl->source = screenFormat(setup, screen, error);
    if (impl->source.format == AV_PIX_FMT_NONE) return nullptr;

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
    const size_t bytes = static_cast<size_t>(impl->source.stride) * impl->screenHeight;
    *error = impl->segment.create(conn, bytes + kSegmentSlack, name);
    if (!error->empty()) return nullptr;
    if (!impl->grab()) {
        *error = "cannot read the screen of \"" + name + "\": " + impl->error;
        return nullptr;
    }
    impl->error.clear();
    logLine("DisplayCapture", "capturing " + name + ": " + std::to_string(impl->screenWidth) +
                                  " x " + std::to_string(impl->screenHeight) + ", " +
                                  av_get_pix_fmt_name(impl->source.format));
    return std::unique_ptr<DisplayCapture>(new DisplayCapture(std::move(impl)));
}

DisplayCapture::DisplayCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DisplayCapture::~DisplayCapture() = default;

int DisplayCapture::screenWidth() const {
    return impl_->screenWidth;
}

int DisplayCapture::screenHeight() const {
    return impl_->screenHeight;
}

bool DisplayCapture::captureInto(uint8_t* dst, int width, int height) {
    Impl& d = *impl_;
    if (!dst || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        d.error = "no picture of " + std::to_string(width) + " x " + std::to_string(height) +
                  " to capture into";
        return false;
    }
    // At the screen's own size a 32-bit little-endian screen only needs its
    // padding byte made opaque: one pass instead of a conversion.
    if (width == d.screenWidth && height == d.screenHeight && d.source.format == AV_PIX_FMT_BGR0) {
        if (!d.grab()) return false;
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(d.segment.data() +
                                                               static_cast<size_t>(y) * d.source.stride);
            auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * width * 4);
            for (int x = 0; x < width; ++x) out[x] = in[x] | 0xFF000000u;
        }
        return true;
    }
    if (!d.ensureScaler(width, height) || !d.grab()) return false;

    const uint8_t* const src[4] = {d.segment.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {d.source.stride, 0, 0, 0};
    uint8_t* const out[4] = {dst, nullptr, nullptr, nullptr};
    const int outStride[4] = {width * 4, 0, 0, 0};
    sws_scale(d.scaler.get(), src, srcStride, 0, d.screenHeight, out, outStride);

    // The screen has no alpha. What libswscale writes there depends on its
    // conversion path and version, so it is set here (0.6 ms for 1088 x 1920).
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    for (size_t i = 3; i < bytes; i += 4) dst[i] = 0xFF;
    return true;
}

std::string DisplayCapture::error() const {
    return impl_->error;
}

}  // namespace trevalo::platform
