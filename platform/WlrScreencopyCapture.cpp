/*
 * Captures a Wayland output through the wlr-screencopy protocol into a caller's 32-bit picture.
 * open connects, binds wl_shm, the screencopy manager and every wl_output over two roundtrips,
 * chooses the output and grabs once to learn its size. Each grab asks for one frame, keeps the
 * first buffer offer that libswscale can read, copies into a memfd-backed wl_buffer reused while
 * format and layout stay the same, and waits for ready or failed. captureInto then writes the
 * frame directly at its own size, or scales and letterboxes it through ScreenScaler, keeping a
 * copy of the last frame to report which row bands changed.
 */
#include "WlrScreencopyCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ChangedRows.h"
#include "Letterbox.h"
#include "Log.h"
#include "ScreenScaler.h"
#include "WaylandHandles.h"
#include "ffmpeg_handles.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace trevalo::platform {
namespace {

constexpr const char* kTag = "WlrScreencopyCapture";

// Larger pictures than this are a caller's or a compositor's mistake, and
// rows of width * 4 bytes must fit an int for libswscale.
constexpr int kMaxSide = 16384;

// Bounds against a compositor that stopped answering, not timing checks: an
// output shows a new picture many times a second.
constexpr auto kAnswerLimit = std::chrono::seconds(3);

// Slack past the picture in the buffer for libswscale's vector reads.
constexpr size_t kBufferSlack = 64;

// Or-ed into each 32-bit pixel: on a little-endian host this sets the fourth byte in memory, the
// padding of BGR0, to 0xFF.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

using ManagerPtr = WaylandPtr<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using CopyFramePtr = WaylandPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;

// The wl_shm formats that are read, with the libswscale format of the same
// bytes. Both name the bytes in memory from the lowest address, so the
// table holds on any host; alpha is ignored, an output has none.
struct ShmFormat {
    uint32_t shm;
    AVPixelFormat av;
    // Used to check that an offered stride holds a full row.
    int bytesPerPixel;
};
constexpr ShmFormat kFormats[] = {
    {WL_SHM_FORMAT_XRGB8888, AV_PIX_FMT_BGR0, 4},
    {WL_SHM_FORMAT_ARGB8888, AV_PIX_FMT_BGR0, 4},
    {WL_SHM_FORMAT_XBGR8888, AV_PIX_FMT_RGB0, 4},
    {WL_SHM_FORMAT_ABGR8888, AV_PIX_FMT_RGB0, 4},
    {WL_SHM_FORMAT_RGBX8888, AV_PIX_FMT_0BGR, 4},
    {WL_SHM_FORMAT_RGBA8888, AV_PIX_FMT_0BGR, 4},
    {WL_SHM_FORMAT_BGRX8888, AV_PIX_FMT_0RGB, 4},
    {WL_SHM_FORMAT_BGRA8888, AV_PIX_FMT_0RGB, 4},
    {WL_SHM_FORMAT_XRGB2101010, AV_PIX_FMT_X2RGB10LE, 4},
    {WL_SHM_FORMAT_ARGB2101010, AV_PIX_FMT_X2RGB10LE, 4},
    {WL_SHM_FORMAT_XBGR2101010, AV_PIX_FMT_X2BGR10LE, 4},
    {WL_SHM_FORMAT_ABGR2101010, AV_PIX_FMT_X2BGR10LE, 4},
    {WL_SHM_FORMAT_RGB888, AV_PIX_FMT_BGR24, 3},
    {WL_SHM_FORMAT_BGR888, AV_PIX_FMT_RGB24, 3},
    {WL_SHM_FORMAT_RGB565, AV_PIX_FMT_RGB565LE, 2},
    {WL_SHM_FORMAT_BGR565, AV_PIX_FMT_BGR565LE, 2},
};

const ShmFormat* findFormat(uint32_t shm) {
    for (const ShmFormat& f : kFormats) {
        // A format this libswscale cannot read counts as absent, so onBuffer records it as
        // unreadable.
        if (f.shm == shm && sws_isSupportedInput(f.av)) return &f;
    }
    return nullptr;
}

// A wl_shm format as its DRM fourcc reads, e.g. "XB24".
std::string formatText(uint32_t shm) {
    // The wl_shm values of these two formats are not fourcc codes, so the byte loop below would
    // print '?' for them.
    if (shm == WL_SHM_FORMAT_ARGB8888) return "AR24";
    if (shm == WL_SHM_FORMAT_XRGB8888) return "XR24";
    std::string text;
    // Lowest byte first, as fourcc codes are packed; bytes outside printable ASCII show as '?'.
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((shm >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A descriptor closed with the object.
class FdOwner {
  public:
    FdOwner() = default;
    ~FdOwner() {
        if (fd_ >= 0) close(fd_);
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;
    // Closes any descriptor held before taking the new one; -1 leaves it empty.
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// A mapping unmapped with the object.
class Mapping {
  public:
    Mapping() = default;
    ~Mapping() {
        if (addr_) munmap(addr_, bytes_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // bytes must be the length given to mmap, since munmap is later called with it.
    void reset(uint8_t* addr, size_t bytes) {
        if (addr_) munmap(addr_, bytes_);
        addr_ = addr;
        bytes_ = bytes;
    }
    uint8_t* data() const { return addr_; }

  private:
    uint8_t* addr_ = nullptr;
    size_t bytes_ = 0;
};

// A wl_buffer over a memfd shared with the compositor, for frames of one
// format and layout. The buffer and pool go before the mapping and the file.
class ShmBuffer {
  public:
    // Empty on success, else the message for the user.
    std::string create(wl_shm* shm, uint32_t format, int width, int height, int stride) {
        // The file is stride * height plus slack: e.g. 1080 rows with a stride of 7680 give
        // 8294400 + 64 bytes.
        const size_t picture = static_cast<size_t>(stride) * height;
        const size_t bytes = picture + kBufferSlack;
        // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below; MFD_CLOEXEC keeps the
        // descriptor out of child processes.
        fd_.reset(memfd_create("trevalo-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (fd_.get() < 0) {
            return std::string("cannot make a shared memory file for the screen: ") +
                   std::strerror(errno);
        }
        if (ftruncate(fd_.get(), static_cast<off_t>(bytes)) != 0) {
            return "cannot make a shared memory file of " + std::to_string(bytes) +
                   " bytes for the screen: " + std::strerror(errno);
        }
        // The compositor may not shrink it under the mapping.
        fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
        // MAP_SHARED, so the compositor's writes through its own mapping of the same file show up
        // here.
        void* addr = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
        if (addr == MAP_FAILED) {
            return std::string("cannot map the shared memory file for the screen: ") +
                   std::strerror(errno);
        }
        map_.reset(static_cast<uint8_t*>(addr), bytes);
        pool_.reset(wl_shm_create_pool(shm, fd_.get(), static_cast<int32_t>(bytes)));
        // The buffer starts at offset 0 and covers stride * height bytes; the slack lies past it,
        // readable only through the mapping.
        buffer_.reset(wl_shm_pool_create_buffer(pool_.get(), 0, width, height, stride, format));
        format_ = format;
        width_ = width;
        height_ = height;
        stride_ = stride;
        return {};
    }

    // A buffer is reused only when all four match; any change, e.g. a new width, makes grab create
    // another.
    bool fits(uint32_t format, int width, int height, int stride) const {
        return buffer_ && format == format_ && width == width_ && height == height_ &&
               stride == stride_;
    }
    wl_buffer* buffer() const { return buffer_.get(); }
    const uint8_t* data() const { return map_.data(); }

  private:
    FdOwner fd_;
    Mapping map_;
    WlShmPoolPtr pool_;
    WlBufferPtr buffer_;
    uint32_t format_ = 0;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

// Where the output goes in a picture.
// A wl_output as the compositor announced it.
struct Output {
    uint32_t global = 0;
    WlOutputPtr proxy;
    std::string name;
    bool removed = false;
};

}  // namespace

// All Wayland state and the frame of the last grab; listeners reach it through their data pointer,
// and it stays at one address inside the unique_ptr made by open.
struct WlrScreencopyCapture::Impl {
    // Declared first: every proxy below goes before it.
    WlDisplayPtr display;
    std::string displayName;
    WlRegistryPtr registry;
    WlShmPtr shm;
    ManagerPtr manager;
    uint32_t managerVersion = 0;
    // unique_ptr keeps each Output at one address as the vector grows; that address is its
    // listener's data and may be target.
    std::vector<std::unique_ptr<Output>> outputs;  // in the order announced
    // Set by open; never null once open succeeds.
    Output* target = nullptr;

    // The frame being copied and what the compositor said of it so far.
    CopyFramePtr frame;
    const ShmFormat* offered = nullptr;  // the first readable buffer offered
    // The raw wl_shm code of the offer, used by fits, create and open's log line.
    uint32_t offeredShm = 0;
    int offeredWidth = 0;
    int offeredHeight = 0;
    int offeredStride = 0;
    // Only the last unreadable offer is kept, for the error message.
    uint32_t unreadable = 0;  // a format offered that cannot be read
    // Set by any offer, readable or not; before version 3 it alone ends the wait for offers.
    bool anyOffer = false;
    bool buffersDone = false;
    bool ready = false;
    bool failed = false;
    // Only the Y_INVERT flag is read.
    uint32_t flags = 0;

    // The buffer, and the frame it holds since the last grab.
    ShmBuffer buffer;
    // These describe the frame in buffer after the last successful grab; the offered values are
    // copied here only when a copy completes.
    const ShmFormat* format = nullptr;
    int frameWidth = 0;
    int frameHeight = 0;
    int stride = 0;
    bool yInvert = false;

    // The output's size as of open or the last refresh; place fits a frame of another size into
    // it.
    int referenceWidth = 0;
    int referenceHeight = 0;
    // Sent as the overlay_cursor argument of the next capture request.
    bool drawPointer = false;

    // The frame last read into lastDst at its own size, for telling which
    // rows the next one changes (not the picture itself: the caller draws
    // over it, e.g. the logo).
    std::vector<uint8_t> previous;
    const uint8_t* lastDst = nullptr;
    int lastWidth = 0;
    int lastHeight = 0;

    ScreenScaler scaler;

    std::string error;

    // --- listeners: C callbacks, they throw nothing.

    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) noexcept {
        auto* d = static_cast<Impl*>(data);
        try {
            // Only the first wl_shm and the first screencopy manager are bound; every wl_output is
            // bound.
            if (std::strcmp(interface, wl_shm_interface.name) == 0 && !d->shm) {
                d->shm.reset(
                    static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
            } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
                       !d->manager) {
                // Binds at most version 3, whose events up to buffer_done the frame listener table
                // holds.
                d->managerVersion = std::min<uint32_t>(version, 3);
                d->manager.reset(static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
                    registry, name, &zwlr_screencopy_manager_v1_interface, d->managerVersion)));
            } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
                auto output = std::make_unique<Output>();
                output->global = name;
                output->proxy.reset(static_cast<wl_output*>(wl_registry_bind(
                    registry, name, &wl_output_interface, std::min<uint32_t>(version, 4))));
                wl_output_add_listener(output->proxy.get(), &kOutputListener, output.get());
                d->outputs.push_back(std::move(output));
            }
        } catch (...) {
            // Out of memory: the global is left out.
        }
    }

    // Outputs are only marked: their objects and proxies stay, since target may point at one, and
    // grab reports a removed target.
    static void onGlobalRemove(void* data, wl_registry*, uint32_t name) noexcept {
        for (auto& output : static_cast<Impl*>(data)->outputs) {
            if (output->global == name) output->removed = true;
        }
    }

    // static constexpr so the table given to add_listener lives as long as any proxy using it.
    static constexpr wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

    static void onOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 const char*, const char*, int32_t) noexcept {}
    static void onOutputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) noexcept {}
    static void onOutputDone(void*, wl_output*) noexcept {}
    static void onOutputScale(void*, wl_output*, int32_t) noexcept {}
    // The name arrives during open's second roundtrip; an output that sends none keeps an empty
    // name.
    static void onOutputName(void* data, wl_output*, const char* name) noexcept {
        try {
            static_cast<Output*>(data)->name = name;
        } catch (...) {
        }
    }
    static void onOutputDescription(void*, wl_output*, const char*) noexcept {}

    static constexpr wl_output_listener kOutputListener = {
        onOutputGeometry, onOutputMode, onOutputDone,
        onOutputScale,    onOutputName, onOutputDescription,
    };

    static void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
                         uint32_t height, uint32_t stride) noexcept {
        auto* d = static_cast<Impl*>(data);
        d->anyOffer = true;
        const ShmFormat* f = findFormat(format);
        if (!f) {
            d->unreadable = format;
            return;
        }
        // Only the first readable offer is kept; later offers change nothing but unreadable.
        if (d->offered) return;
        d->offered = f;
        d->offeredShm = format;
        // Clamped to kMaxSide + 1 so an oversized offer still fails grab's range check instead of
        // overflowing the int cast: a width of 4000000000 becomes 16385 and is rejected.
        d->offeredWidth = static_cast<int>(std::min<uint32_t>(width, kMaxSide + 1));
        d->offeredHeight = static_cast<int>(std::min<uint32_t>(height, kMaxSide + 1));
        d->offeredStride = static_cast<int>(std::min<uint32_t>(stride, INT32_MAX));
    }
    static void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) noexcept {
        static_cast<Impl*>(data)->flags = flags;
    }
    static void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                        uint32_t) noexcept {
        static_cast<Impl*>(data)->ready = true;
    }
    static void onFailed(void* data, zwlr_screencopy_frame_v1*) noexcept {
        static_cast<Impl*>(data)->failed = true;
    }
    static void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t,
                         uint32_t) noexcept {}
    static void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) noexcept {}
    static void onBufferDone(void* data, zwlr_screencopy_frame_v1*) noexcept {
        static_cast<Impl*>(data)->buffersDone = true;
    }

    static constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {
        onBuffer, onFlags, onReady, onFailed, onDamage, onDmabuf, onBufferDone,
    };

    // data is the bool on roundtrip's stack; the callback is destroyed before roundtrip returns.
    static void onSyncDone(void* data, wl_callback*, uint32_t) noexcept {
        *static_cast<bool*>(data) = true;
    }
    static constexpr wl_callback_listener kSyncListener = {onSyncDone};

    // --- the connection

    // Why the connection failed, once it has.
    std::string lostText() const {
        // Meaningful only after a call on the display failed: EPROTO means the compositor sent a
        // protocol error, and any other code means the socket broke.
        const int code = wl_display_get_error(display.get());
        if (code == EPROTO) {
            const wl_interface* interface = nullptr;
            uint32_t id = 0;
            const uint32_t protocolCode =
                wl_display_get_protocol_error(display.get(), &interface, &id);
            return std::string(
                       "the Wayland compositor closed the connection for a protocol "
                       "error (") +
                   (interface ? interface->name : "unknown interface") + ", code " +
                   std::to_string(protocolCode) + ")";
        }
        return "the Wayland compositor went away";
    }

    enum class Wait { Done, Lost, Timeout };

    // Sends what is queued and handles events until done() holds, the
    // connection fails or kAnswerLimit passes.
    template <typename Pred>
    Wait dispatchUntil(Pred done) {
        wl_display* dpy = display.get();
        const auto end = std::chrono::steady_clock::now() + kAnswerLimit;
        while (true) {
            // Events already queued are handled first, since done() may already hold because of
            // them.
            if (wl_display_dispatch_pending(dpy) < 0) return Wait::Lost;
            if (done()) return Wait::Done;
            // prepare_read fails while events wait in the queue; they are dispatched until it
            // succeeds, as libwayland requires before reading.
            while (wl_display_prepare_read(dpy) != 0) {
                if (wl_display_dispatch_pending(dpy) < 0) return Wait::Lost;
            }
            // After a successful prepare_read every path either reads or cancels, so no read
            // intent is left pending.
            if (done()) {
                wl_display_cancel_read(dpy);
                return Wait::Done;
            }
            // EAGAIN means the socket buffer is full; the rest goes out on a later flush, so it is
            // not a loss.
            if (wl_display_flush(dpy) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(dpy);
                return Wait::Lost;
            }
            // Rounded down to milliseconds, so 0.9 ms left already counts as timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(dpy);
                return Wait::Timeout;
            }
            pollfd p{wl_display_get_fd(dpy), POLLIN, 0};
            const int n = poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno != EINTR) {
                wl_display_cancel_read(dpy);
                return Wait::Lost;
            }
            // n == 0 is poll's timeout and n < 0 here can only be EINTR: both cancel the read and
            // loop, and the next pass checks the time left.
            if (n <= 0) {
                wl_display_cancel_read(dpy);
                continue;
            }
            // Reads and queues the events; the next pass dispatches them.
            if (wl_display_read_events(dpy) < 0) return Wait::Lost;
        }
    }

    // Waits until the compositor has handled every request sent so far.
    Wait roundtrip() {
        bool done = false;
        WlCallbackPtr callback(wl_display_sync(display.get()));
        if (!callback) return Wait::Lost;
        wl_callback_add_listener(callback.get(), &kSyncListener, &done);
        // onSyncDone sets done once the compositor answers the sync, which it does after every
        // earlier request.
        return dispatchUntil([&] { return done; });
    }

    std::string outputText() const {
        return target->name.empty() ? std::string("the output")
                                    : "the output \"" + target->name + "\"";
    }

    // Has the compositor copy the output into the buffer. False with error
    // set when it did not.
    bool grab() {
        // A connection already in error takes no new requests, so the earlier failure is reported.
        if (wl_display_get_error(display.get()) != 0) {
            error = lostText();
            return false;
        }
        if (target->removed) {
            error = outputText() + " was removed from the Wayland compositor";
            return false;
        }
        // Offer state is reset per frame, so nothing from the previous grab carries into this one.
        offered = nullptr;
        unreadable = 0;
        anyOffer = buffersDone = ready = failed = false;
        flags = 0;
        // A new frame object per grab: a screencopy frame is captured once and then destroyed.
        frame.reset(zwlr_screencopy_manager_v1_capture_output(manager.get(), drawPointer ? 1 : 0,
                                                              target->proxy.get()));
        if (!frame) {
            error = lostText();
            return false;
        }
        zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, this);
        // From version 3 buffer_done ends the offers, so all are seen before one is chosen; before
        // that the first offer ends the wait.
        const bool announcesAll = managerVersion >= 3;
        Wait wait =
            dispatchUntil([&] { return failed || (announcesAll ? buffersDone : anyOffer); });
        // On Timeout or Lost no copy is requested and the checks below report the wait's result.
        if (wait == Wait::Done && !failed) {
            if (!offered) {
                frame.reset();
                error =
                    "the Wayland compositor offers its picture only in a pixel format that "
                    "cannot be captured (" +
                    formatText(unreadable) + ")";
                return false;
            }
            // E.g. a 1920-pixel-wide offer of 4 bytes per pixel needs a stride of at least 7680
            // bytes, and a width clamped to 16385 fails here.
            if (offeredWidth <= 0 || offeredHeight <= 0 || offeredWidth > kMaxSide ||
                offeredHeight > kMaxSide || offeredStride < offeredWidth * offered->bytesPerPixel) {
                frame.reset();
                error = "the Wayland compositor offers a frame of " +
                        sizeText(offeredWidth, offeredHeight) + " with rows of " +
                        std::to_string(offeredStride) + " bytes, which cannot be captured";
                return false;
            }
            if (!buffer.fits(offeredShm, offeredWidth, offeredHeight, offeredStride)) {
                const std::string made = buffer.create(shm.get(), offeredShm, offeredWidth,
                                                       offeredHeight, offeredStride);
                if (!made.empty()) {
                    frame.reset();
                    error = made;
                    return false;
                }
            }
            // Asks the compositor to copy the next frame into buffer; ready then means the bytes
            // are in the shared mapping.
            zwlr_screencopy_frame_v1_copy(frame.get(), buffer.buffer());
            wait = dispatchUntil([&] { return ready || failed; });
        }
        // The frame object goes on every path; the copied bytes stay in buffer.
        frame.reset();
        if (wait == Wait::Lost) {
            error = lostText();
            return false;
        }
        if (wait == Wait::Timeout) {
            error = "the Wayland compositor sent no picture of " + outputText() + " for " +
                    std::to_string(kAnswerLimit.count()) + " s";
            return false;
        }
        if (failed) {
            error = "the Wayland compositor could not copy " + outputText() +
                    " (it may be switched off)";
            return false;
        }
        // Only a completed copy changes the frame description that row, place and scalerFor use.
        format = offered;
        frameWidth = offeredWidth;
        frameHeight = offeredHeight;
        stride = offeredStride;
        yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
        return true;
    }

    // The reference stretched over width x height; a frame of another size
    // fitted at its aspect ratio into that, centred.
    Placement place(int width, int height) const {
        return placeFitted(frameWidth, frameHeight, referenceWidth, referenceHeight, width, height);
    }

    // The scaler of the frame into a width x height picture; nullptr, with
    // error set, when there is none.
    SwsContext* scalerFor(int width, int height) {
        SwsContext* sws = scaler.get(frameWidth, frameHeight, format->av, width, height);
        if (!sws) error = "cannot scale the screen to " + sizeText(width, height);
        return sws;
    }

    // Row y of the frame, top to bottom.
    const uint8_t* row(int y) const {
        // With Y_INVERT the rows are stored bottom to top: in a 1080-row frame, row 0 is stored
        // row 1079.
        const int stored = yInvert ? frameHeight - 1 - y : y;
        // Widened before multiplying so stored * stride cannot overflow int.
        return buffer.data() + static_cast<size_t>(stored) * stride;
    }
};

std::unique_ptr<WlrScreencopyCapture> WlrScreencopyCapture::open(const std::string& waylandDisplay,
                                                                 std::string* error,
                                                                 const std::string& output) {
    std::string ignored;
    // A null error is allowed; messages then go to a local that is dropped.
    if (!error) error = &ignored;
    const char* env = std::getenv("WAYLAND_DISPLAY");
    // An explicit display name wins over $WAYLAND_DISPLAY.
    const std::string name = waylandDisplay.empty() ? (env ? env : "") : waylandDisplay;
    if (name.empty()) {
        *error = "no Wayland compositor to capture: $WAYLAND_DISPLAY is not set";
        return nullptr;
    }
    // path only appears in messages; wl_display_connect resolves a relative name in
    // $XDG_RUNTIME_DIR itself.
    std::string path = name;
    if (name.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            *error = "cannot find the Wayland compositor \"" + name +
                     "\": $XDG_RUNTIME_DIR, the folder of its socket, is not set";
            return nullptr;
        }
        path = std::string(runtime) + "/" + name;
    }

    auto impl = std::make_unique<Impl>();
    Impl& d = *impl;
    d.displayName = name;
    // Cleared so that a failed connect which sets no errno reads as "no compositor answered"
    // below.
    errno = 0;
    d.display.reset(wl_display_connect(name.c_str()));
    if (!d.display) {
        const int code = errno;
        *error = "cannot connect to the Wayland compositor at \"" + path + "\": ";
        if (code == ENOENT || code == ECONNREFUSED) {
            *error += "no compositor is running there";
        } else if (code == EACCES || code == EPERM) {
            *error += "this user may not connect to it";
        } else {
            *error += code ? std::strerror(code) : "no compositor answered";
        }
        return nullptr;
    }
    d.registry.reset(wl_display_get_registry(d.display.get()));
    // The listener data is d, held in impl, so its address stays valid after the capture object
    // takes impl.
    if (d.registry) wl_registry_add_listener(d.registry.get(), &Impl::kRegistryListener, &d);
    // The globals, then what the outputs tell of themselves.
    for (int i = 0; i < 2; ++i) {
        // A null registry counts as a lost connection.
        const Impl::Wait wait = d.registry ? d.roundtrip() : Impl::Wait::Lost;
        if (wait == Impl::Wait::Timeout) {
            *error = "the Wayland compositor at \"" + path + "\" does not answer";
            return nullptr;
        }
        if (wait == Impl::Wait::Lost) {
            *error = d.lostText();
            return nullptr;
        }
    }
    if (!d.manager) {
        *error = "the compositor does not offer wlr-screencopy";
        return nullptr;
    }
    if (!d.shm) {
        *error = "the Wayland compositor does not offer shared memory (wl_shm)";
        return nullptr;
    }
    // With no name asked, the first output not removed is taken; otherwise the first with that
    // exact name, so an output whose name never came matches no name.
    for (const auto& o : d.outputs) {
        if (!o->removed && (output.empty() || o->name == output)) {
            d.target = o.get();
            break;
        }
    }
    if (!d.target) {
        if (output.empty()) {
            *error = "the Wayland compositor has no output to capture";
            return nullptr;
        }
        // Names the outputs for the message, e.g. "; its outputs are DP-1, HDMI-A-1"; removed and
        // unnamed ones are left out.
        std::string names;
        for (const auto& o : d.outputs) {
            if (o->removed || o->name.empty()) continue;
            names += (names.empty() ? "" : ", ") + o->name;
        }
        *error = "the Wayland compositor has no output \"" + output + "\"" +
                 (names.empty() ? std::string() : "; its outputs are " + names);
        return nullptr;
    }
    // The first grab checks that copying works and gives the output's size.
    if (!d.grab()) {
        *error = "cannot capture " + d.outputText() + ": " + d.error;
        return nullptr;
    }
    // The first frame's size becomes the reference; captureInto fits later frames of another size
    // into it until refresh.
    d.referenceWidth = d.frameWidth;
    d.referenceHeight = d.frameHeight;
    d.error.clear();
    logLine(kTag, "capturing " + d.outputText() + " of " + name + ": " +
                      sizeText(d.frameWidth, d.frameHeight) + ", " + formatText(d.offeredShm) +
                      ", screencopy version " + std::to_string(d.managerVersion));
    return std::unique_ptr<WlrScreencopyCapture>(new WlrScreencopyCapture(std::move(impl)));
}

WlrScreencopyCapture::WlrScreencopyCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WlrScreencopyCapture::~WlrScreencopyCapture() = default;

bool WlrScreencopyCapture::refresh(std::string* error) {
    Impl& d = *impl_;
    // Regrabs and adopts the new frame's size as the reference, so a new output size is no longer
    // letterboxed.
    if (!d.grab()) {
        if (error) *error = "cannot capture " + d.outputText() + ": " + d.error;
        return false;
    }
    d.referenceWidth = d.frameWidth;
    d.referenceHeight = d.frameHeight;
    d.error.clear();
    return true;
}

int WlrScreencopyCapture::screenWidth() const {
    return impl_->referenceWidth;
}

int WlrScreencopyCapture::screenHeight() const {
    return impl_->referenceHeight;
}

const std::string& WlrScreencopyCapture::outputName() const {
    // target is set once open succeeds.
    return impl_->target->name;
}

void WlrScreencopyCapture::setDrawsPointer(bool draws) {
    // Takes effect with the next grab's capture request.
    impl_->drawPointer = draws;
}

std::string WlrScreencopyCapture::error() const {
    return impl_->error;
}

bool WlrScreencopyCapture::captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) {
    Impl& d = *impl_;
    // Checked before grab, so a bad target costs no round trip to the compositor.
    if (!dst || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        d.error = "no picture of " + sizeText(width, height) + " to capture into";
        return false;
    }
    if (!d.grab()) return false;
    // Comparing with previous is valid only when the same picture at the same size was filled last
    // time and changed tracks that many rows.
    const bool sameDst = changed && dst == d.lastDst && width == d.lastWidth &&
                         height == d.lastHeight && changed->height() == height;
    // Cleared first, so a failure partway leaves the next call comparing nothing.
    d.lastDst = nullptr;  // until it is written completely
    if (changed && changed->height() != height) changed->resize(height);
    const Placement p = d.place(width, height);
    // whole means the placed frame covers the picture, leaving no bars.
    const bool whole = p.width == width && p.height == height;

    // At the output's own size a 32-bit little-endian frame only needs its
    // padding byte made opaque: one pass instead of a conversion, over the
    // bands of rows that differ from the frame read into the same picture
    // before (the compositor sends the whole output each time), and those
    // the caller marked.
    if (whole && width == d.frameWidth && height == d.frameHeight &&
        d.format->av == AV_PIX_FMT_BGR0 && std::endian::native == std::endian::little) {
        // E.g. width 1920 gives 7680-byte rows in dst and previous; the frame's own stride may be
        // wider, which row() accounts for.
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        // previous must hold exactly one frame of this size to be compared; otherwise every band
        // is written.
        const bool compare = sameDst && d.previous.size() == rowBytes * height;
        // Without a comparison every row is new to the caller.
        if (changed && !compare) changed->markAll();
        // previous is kept only while the caller tracks changes.
        if (changed) d.previous.resize(rowBytes * height);
        for (int top = 0; top < height; top += ChangedRows::kBandRows) {
            const int bottom = std::min(top + ChangedRows::kBandRows, height);
            // A band the caller already marked is rewritten without comparing, since the caller
            // drew over it.
            bool write = !compare || changed->anyIn(top, bottom);
            // Stops at the first differing row; a band with none is skipped, and dst keeps those
            // rows as they were.
            for (int y = top; !write && y < bottom; ++y)
                write = std::memcmp(d.row(y), d.previous.data() + y * rowBytes, rowBytes) != 0;
            if (!write) continue;
            if (changed) changed->mark(top, bottom);
            for (int y = top; y < bottom; ++y) {
                const auto* in = reinterpret_cast<const uint32_t*>(d.row(y));
                auto* out = reinterpret_cast<uint32_t*>(dst + y * rowBytes);
                // Only dst gets the opaque byte; previous keeps the frame's own bytes, so the next
                // comparison matches frame with frame.
                for (int x = 0; x < width; ++x) out[x] = in[x] | kOpaqueBlack;
                if (changed) std::memcpy(d.previous.data() + y * rowBytes, in, rowBytes);
            }
        }
        // Remembered only after the whole picture is written.
        if (changed) {
            d.lastDst = dst;
            d.lastWidth = width;
            d.lastHeight = height;
        }
        return true;
    }
    // The scaled path marks every row changed and updates neither previous nor lastDst, so the
    // next fast pass writes every band.
    if (changed) changed->markAll();
    SwsContext* const sws = d.scalerFor(p.width, p.height);
    if (!sws) return false;
    // A frame stored bottom to top is read from its last row up.
    const uint8_t* const src[4] = {d.row(0), nullptr, nullptr, nullptr};
    const int srcStride[4] = {d.yInvert ? -d.stride : d.stride, 0, 0, 0};
    // The placed area's top-left in dst at 4 bytes per pixel: p.x 240 and p.y 0 in a 1920-wide
    // picture start at byte 960.
    uint8_t* const out[4] = {dst + (static_cast<size_t>(p.y) * width + p.x) * 4, nullptr, nullptr,
                             nullptr};
    const int outStride[4] = {width * 4, 0, 0, 0};
    // Writes p.height rows of p.width pixels at dst's row stride, leaving the bars beside them
    // untouched.
    sws_scale(sws, src, srcStride, 0, d.frameHeight, out, outStride);

    // Bars are filled only when the placement leaves some; the whole picture is then made opaque.
    if (!whole) fillBars(dst, width, height, p);
    makeOpaque(dst, width, height);
    return true;
}

}  // namespace trevalo::platform
