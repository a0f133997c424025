/*
 * Serves a minimal Wayland compositor on a unix socket in a temporary folder: one wl_output and,
 * when the options say so, a zwlr_screencopy_manager_v1 global. Every protocol handler is a static
 * member of State and finds the State through the user data of its resource. The constructor sets
 * up the display, socket, shm formats and globals, then starts a thread that dispatches the event
 * loop until stop_ is set; that thread also destroys the display. A capture request announces one
 * shm buffer description, and copy checks the client's buffer against it before painting four
 * coloured quadrants, sending failed, or never answering.
 */
#include "ScreencopyServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"

namespace trevalo::test {
namespace {

// One pixel of `c` in the wl_shm `format`, lowest address first; zeros of
// four bytes for a format not known here.
std::vector<uint8_t> encode(uint32_t format, ScreencopyRgb c) {
    const uint8_t r = static_cast<uint8_t>(c.r);
    const uint8_t g = static_cast<uint8_t>(c.g);
    const uint8_t b = static_cast<uint8_t>(c.b);
    const auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                    uint8_t(v >> 24)};
    };
    // Widens eight bits to ten by repeating the top two bits at the bottom, so 0xff becomes 0x3ff
    // and 0x80 becomes 0x202.
    const auto ten = [](uint8_t v) { return static_cast<uint32_t>(v) << 2 | v >> 6; };
    switch (format) {
        case WL_SHM_FORMAT_XRGB8888:
            // These formats name a little-endian 32-bit word, so XRGB8888 lies in memory as blue,
            // green, red, then the unused byte.
            return {b, g, r, 0x00};
        case WL_SHM_FORMAT_ARGB8888:
            return {b, g, r, 0xff};
        case WL_SHM_FORMAT_XBGR8888:
            return {r, g, b, 0x00};
        case WL_SHM_FORMAT_ABGR8888:
            return {r, g, b, 0xff};
        case WL_SHM_FORMAT_RGBX8888:
            return {0x00, b, g, r};
        case WL_SHM_FORMAT_BGRX8888:
            return {0x00, r, g, b};
        case WL_SHM_FORMAT_RGB888:
            return {b, g, r};
        case WL_SHM_FORMAT_BGR888:
            return {r, g, b};
        case WL_SHM_FORMAT_RGB565: {
            // Pure red (255, 0, 0) packs to 0xF800, stored as the bytes 0x00, 0xF8.
            const uint16_t v = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            return {uint8_t(v), uint8_t(v >> 8)};
        }
        case WL_SHM_FORMAT_XRGB2101010:
            return le32(ten(r) << 20 | ten(g) << 10 | ten(b));
        case WL_SHM_FORMAT_XBGR2101010:
            return le32(ten(b) << 20 | ten(g) << 10 | ten(r));
    }
    // The four-byte fallback also makes bytesPerPixel 4 for an unknown format.
    return {0, 0, 0, 0};
}

}  // namespace

struct ScreencopyServer::State {
    ScreencopyServerOptions options;
    wl_display* display = nullptr;
    int bytesPerPixel = 4;
    // Rows have no padding; copy demands that the client's buffer stride equals this exactly.
    int stride() const { return options.width * bytesPerPixel; }

    static State* of(wl_resource* resource) {
        return static_cast<State*>(wl_resource_get_user_data(resource));
    }

    static void destroyResource(wl_client*, wl_resource* resource) {
        wl_resource_destroy(resource);
    }

    void paint(uint8_t* data) const {
        const ScreencopyServerOptions& o = options;
        std::array<std::vector<uint8_t>, 4> pixels;
        for (int q = 0; q < 4; ++q) pixels[q] = encode(o.format, o.quadrants[q]);
        for (int y = 0; y < o.height; ++y) {
            // With yInvert rows are stored bottom up, and the Y_INVERT flag sent with the frame
            // tells the client to flip them back.
            const int stored = o.yInvert ? o.height - 1 - y : y;
            uint8_t* row = data + static_cast<size_t>(stored) * stride();
            for (int x = 0; x < o.width; ++x) {
                // Index bit 0 marks the right half and bit 1 the bottom half: quadrants 0 to 3 are
                // top-left, top-right, bottom-left and bottom-right. With width 5, columns 2 to 4
                // count as the right half.
                const auto& p = pixels[(x >= o.width / 2 ? 1 : 0) + (y >= o.height / 2 ? 2 : 0)];
                std::copy(p.begin(), p.end(), row + static_cast<size_t>(x) * bytesPerPixel);
            }
        }
    }

    static void copy(wl_client*, wl_resource* frame, wl_resource* bufferResource) {
        State* s = of(frame);
        const ScreencopyServerOptions& o = s->options;
        wl_shm_buffer* buffer = wl_shm_buffer_get(bufferResource);
        if (!buffer || wl_shm_buffer_get_format(buffer) != o.format ||
            wl_shm_buffer_get_width(buffer) != o.width ||
            wl_shm_buffer_get_height(buffer) != o.height ||
            wl_shm_buffer_get_stride(buffer) != s->stride()) {
            // A mismatched or non-shm buffer ends in a protocol error, which disconnects the
            // client.
            wl_resource_post_error(frame, ZWLR_SCREENCOPY_FRAME_V1_ERROR_INVALID_BUFFER,
                                   "the buffer does not match the frame");
            return;
        }
        switch (o.answer) {
            case ScreencopyServerOptions::Answer::Never:
                // The frame is left pending forever, as a compositor that never answers.
                return;
            case ScreencopyServerOptions::Answer::Failed:
                zwlr_screencopy_frame_v1_send_failed(frame);
                return;
            case ScreencopyServerOptions::Answer::Ready:
                break;
        }
        // The begin and end calls bracket the write so libwayland can cope with a client shrinking
        // its pool meanwhile.
        wl_shm_buffer_begin_access(buffer);
        s->paint(static_cast<uint8_t*>(wl_shm_buffer_get_data(buffer)));
        wl_shm_buffer_end_access(buffer);
        zwlr_screencopy_frame_v1_send_flags(
            frame, o.yInvert ? ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT : 0);
        zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
    }

    // The third member handles copy_with_damage, so it behaves exactly like copy and no damage is
    // ever sent.
    static constexpr struct zwlr_screencopy_frame_v1_interface kFrame = {copy, destroyResource,
                                                                         copy};

    static void captureOutput(wl_client* client, wl_resource* manager, uint32_t id, int32_t,
                              wl_resource*) {
        State* s = of(manager);
        wl_resource* frame = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                                wl_resource_get_version(manager), id);
        if (!frame) {
            wl_client_post_no_memory(client);
            return;
        }
        wl_resource_set_implementation(frame, &kFrame, s, nullptr);
        const ScreencopyServerOptions& o = s->options;
        // The cursor flag and the output are ignored; every capture gets the same buffer
        // description.
        zwlr_screencopy_frame_v1_send_buffer(frame, o.format, o.width, o.height, s->stride());
        if (wl_resource_get_version(frame) >= 3) zwlr_screencopy_frame_v1_send_buffer_done(frame);
    }

    static void captureRegion(wl_client* client, wl_resource* manager, uint32_t id, int32_t cursor,
                              wl_resource* output, int32_t, int32_t, int32_t, int32_t) {
        // The region is ignored: a region capture gets the whole output.
        captureOutput(client, manager, id, cursor, output);
    }

    static constexpr struct zwlr_screencopy_manager_v1_interface kManager = {
        captureOutput, captureRegion, destroyResource};

    static void bindManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
        wl_resource* r =
            wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, version, id);
        if (!r) {
            wl_client_post_no_memory(client);
            return;
        }
        // data is the State given to wl_global_create, so frames made through this manager reach
        // the options.
        wl_resource_set_implementation(r, &kManager, data, nullptr);
    }

    static constexpr struct wl_output_interface kOutput = {destroyResource};

    static void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
        auto* s = static_cast<State*>(data);
        wl_resource* r =
            wl_resource_create(client, &wl_output_interface, std::min<uint32_t>(version, 4), id);
        if (!r) {
            wl_client_post_no_memory(client);
            return;
        }
        wl_resource_set_implementation(r, &kOutput, s, nullptr);
        const ScreencopyServerOptions& o = s->options;
        wl_output_send_geometry(r, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Trevalo", "Test",
                                WL_OUTPUT_TRANSFORM_NORMAL);
        // The refresh rate is in millihertz: 60000 is 60 Hz.
        wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, o.width, o.height, 60000);
        // name exists only from version 4, scale and done from version 2.
        if (wl_resource_get_version(r) >= 4) wl_output_send_name(r, o.outputName.c_str());
        if (wl_resource_get_version(r) >= 2) {
            wl_output_send_scale(r, 1);
            wl_output_send_done(r);
        }
    }
};

ScreencopyServer::ScreencopyServer(ScreencopyServerOptions options)
    : dir_(std::make_unique<TempDir>("trevalo-wayland")), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    // bytesPerPixel follows the encoded pixel: 3 for RGB888 and BGR888, 2 for RGB565, 4 for the
    // rest.
    s.bytesPerPixel = static_cast<int>(encode(s.options.format, {0, 0, 0}).size());
    display_ = (dir_->path() / "wayland-test").string();
    s.display = wl_display_create();
    if (!s.display) {
        error_ = "cannot make a Wayland display";
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy stops one byte short of sun_path, so a longer path is cut and stays terminated.
    std::strncpy(address.sun_path, display_.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 || wl_display_add_socket_fd(s.display, fd) != 0) {
        // errno comes from whichever call above failed first.
        error_ = std::string("cannot listen on ") + display_ + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        wl_display_destroy(s.display);
        s.display = nullptr;
        return;
    }
    wl_display_init_shm(s.display);
    // The configured format is advertised beside the ones wl_display_init_shm provides.
    wl_display_add_shm_format(s.display, s.options.format);
    // &s points into state_, which outlives the thread because the destructor joins before members
    // are freed.
    wl_global_create(s.display, &wl_output_interface, 4, &s, State::bindOutput);
    if (s.options.offerScreencopy) {
        wl_global_create(s.display, &zwlr_screencopy_manager_v1_interface, s.options.version, &s,
                         State::bindManager);
    }
    // From here the display is used only on this thread; the 20 ms dispatch timeout bounds how
    // long a set stop_ waits to be seen.
    thread_ = std::thread([this] {
        wl_display* display = state_->display;
        wl_event_loop* loop = wl_display_get_event_loop(display);
        while (!stop_.load()) {
            wl_event_loop_dispatch(loop, 20);
            // Sends events queued by the handlers, such as buffer and ready, without waiting for
            // more requests.
            wl_display_flush_clients(display);
        }
        // Clients go before the display, and both on the thread that served them.
        wl_display_destroy_clients(display);
        wl_display_destroy(display);
    });
}

ScreencopyServer::~ScreencopyServer() {
    stop_ = true;
    // The thread never started if construction failed, so join only when it is joinable.
    if (thread_.joinable()) thread_.join();
}

}  // namespace trevalo::test
