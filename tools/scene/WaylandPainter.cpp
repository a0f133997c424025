/*
 * Shows a software-drawn canvas in a full-screen xdg-shell toplevel window, through two
 * shared-memory buffers cut from one memfd mapping. open() binds the needed globals from the
 * registry, builds the surface, toplevel and buffers, and waits for a usable size. fill() draws
 * into canvas_, and flush() copies canvas_ into whichever buffer the compositor has released, then
 * commits it. Every wait goes through dispatch(), while the listener callbacks report back only by
 * setting fields in Globals.
 */
#include "WaylandPainter.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xdg-shell-client-protocol.h"

// Besides the display's objects, holds what the listeners write and the painter reads: the last
// toplevel size, whether a surface configure came, and whether the compositor asked to close.
struct WaylandPainter::Globals {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    int pendingWidth = 0;
    int pendingHeight = 0;
    bool configured = false;  // a configure came since the last look
    bool closed = false;

    // Destroys children before their parents and disconnects last; because g_ is a member, this
    // runs after ~WaylandPainter's body has already destroyed the buffers.
    ~Globals() {
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (xdgSurface) xdg_surface_destroy(xdgSurface);
        if (surface) wl_surface_destroy(surface);
        if (wm) xdg_wm_base_destroy(wm);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }
};

namespace {

using Globals = WaylandPainter::Globals;

// Only these three interfaces are bound; the compositor version is capped at 4 and never exceeds
// what is offered.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    const std::string_view i = interface;
    if (i == wl_compositor_interface.name) {
        g->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4U)));
    } else if (i == wl_shm_interface.name) {
        g->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (i == xdg_wm_base_interface.name) {
        g->wm =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};

void onPing(void*, xdg_wm_base* wm, uint32_t serial) {
    xdg_wm_base_pong(wm, serial);
}
const xdg_wm_base_listener kWm = {onPing};

// Each configure is acknowledged at once; the flag tells open() and flush() to read the pending
// size.
void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Globals*>(data)->configured = true;
}
const xdg_surface_listener kSurface = {onSurfaceConfigure};

// A width or height of 0 leaves the size to the client, which open() and flush() test with <= 0.
void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* g = static_cast<Globals*>(data);
    g->pendingWidth = width;
    g->pendingHeight = height;
}
void onToplevelClose(void* data, xdg_toplevel*) {
    static_cast<Globals*>(data)->closed = true;
}
const xdg_toplevel_listener kToplevel = {onToplevelConfigure, onToplevelClose};

// data is the released buffer's own busy flag, so flush() may write into that buffer again.
void onRelease(void* data, wl_buffer*) {
    *static_cast<bool*>(data) = false;
}
const wl_buffer_listener kBuffer = {onRelease};

}  // namespace

WaylandPainter::WaylandPainter() : g_(std::make_unique<Globals>()) {}

WaylandPainter::~WaylandPainter() {
    dropBuffers();
}

bool WaylandPainter::open() {
    g_->display = wl_display_connect(nullptr);
    if (!g_->display) {
        error_ = "cannot connect to the Wayland display";
        return false;
    }
    g_->registry = wl_display_get_registry(g_->display);
    wl_registry_add_listener(g_->registry, &kRegistry, g_.get());
    // The roundtrip makes the registry announce every global before the three pointers are
    // checked.
    if (wl_display_roundtrip(g_->display) < 0) {
        error_ = "the Wayland display did not answer";
        return false;
    }
    if (!g_->compositor || !g_->shm || !g_->wm) {
        error_ = "the compositor offers no xdg-shell or shared memory";
        return false;
    }
    xdg_wm_base_add_listener(g_->wm, &kWm, nullptr);
    g_->surface = wl_compositor_create_surface(g_->compositor);
    g_->xdgSurface = xdg_wm_base_get_xdg_surface(g_->wm, g_->surface);
    xdg_surface_add_listener(g_->xdgSurface, &kSurface, g_.get());
    g_->toplevel = xdg_surface_get_toplevel(g_->xdgSurface);
    xdg_toplevel_add_listener(g_->toplevel, &kToplevel, g_.get());
    xdg_toplevel_set_title(g_->toplevel, "trevalo-scene");
    xdg_toplevel_set_fullscreen(g_->toplevel, nullptr);
    // This first commit has no buffer attached; it asks the compositor for the first configure.
    wl_surface_commit(g_->surface);
    while (!g_->configured)
        if (!dispatch(true)) return false;
    // For example, a first configure of 0x0 yields a 1x1 picture; makeBuffers() clears configured,
    // so the loop waits until a new configure brings, say, 1920x1080.
    if (g_->pendingWidth <= 0 || g_->pendingHeight <= 0) {
        // The size is the window's own until it is mapped; the full-screen
        // size follows a first picture.
        g_->pendingWidth = g_->pendingHeight = 1;
        if (!makeBuffers() || !flush()) return false;
        while (!g_->configured || g_->pendingWidth <= 1)
            if (!dispatch(true)) return false;
    }
    return makeBuffers();
}

bool WaylandPainter::makeBuffers() {
    dropBuffers();
    g_->configured = false;
    width_ = g_->pendingWidth;
    height_ = g_->pendingHeight;
    // Per buffer, 1920x1080 gives 8294400 bytes; the file is twice that, and buffer i starts at i
    // * bytes.
    const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
    // Zero is black in XRGB8888, so a new canvas starts black.
    canvas_.assign(bytes / 4, 0);
    const int fd = memfd_create("trevalo-scene", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(2 * bytes)) != 0) {
        if (fd >= 0) close(fd);
        error_ = std::string("cannot make the window's buffers: ") + std::strerror(errno);
        return false;
    }
    map_ = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        close(fd);
        error_ = std::string("cannot map the window's buffers: ") + std::strerror(errno);
        return false;
    }
    mapBytes_ = 2 * bytes;
    wl_shm_pool* pool = wl_shm_create_pool(g_->shm, fd, static_cast<int32_t>(2 * bytes));
    // Once the pool and the mapping exist, the fd is not needed; both keep the memory alive.
    close(fd);
    for (int i = 0; i < 2; ++i) {
        Buffer& b = buffers_[i];
        b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(i * bytes), width_, height_,
                                             width_ * 4, WL_SHM_FORMAT_XRGB8888);
        b.pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(map_) + i * bytes);
        b.busy = false;
        // The listener keeps a pointer into buffers_, which stays valid because the painter cannot
        // be copied.
        wl_buffer_add_listener(b.buffer, &kBuffer, &b.busy);
    }
    wl_shm_pool_destroy(pool);
    return true;
}

void WaylandPainter::dropBuffers() {
    for (Buffer& b : buffers_) {
        if (b.buffer) wl_buffer_destroy(b.buffer);
        // Resetting to empty makes a second call harmless, as in makeBuffers() after a failed
        // attempt.
        b = Buffer{};
    }
    if (map_) munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
}

void WaylandPainter::fill(uint32_t rgb, int x, int y, int w, int h) {
    // Clipped to the canvas: x = -10, w = 30 on a 100-wide canvas fills columns 0 to 19.
    const int x0 = std::clamp(x, 0, width_);
    const int x1 = std::clamp(x + w, 0, width_);
    for (int row = std::max(y, 0); row < std::min(y + h, height_); ++row)
        std::fill(canvas_.begin() + static_cast<ptrdiff_t>(row) * width_ + x0,
                  canvas_.begin() + static_cast<ptrdiff_t>(row) * width_ + x1, rgb);
}

bool WaylandPainter::flush() {
    if (!dispatch(false)) return false;
    // Only a new configure with a positive size that differs from the current one rebuilds; the
    // new buffers drop the old picture.
    if (g_->configured && (g_->pendingWidth != width_ || g_->pendingHeight != height_) &&
        g_->pendingWidth > 0 && g_->pendingHeight > 0) {
        // The output changed size: the canvas starts over black.
        if (!makeBuffers()) return false;
    }
    Buffer* free = nullptr;
    // Takes the first buffer not held by the compositor, else blocks until a release event clears
    // a busy flag.
    while (!(free = !buffers_[0].busy ? &buffers_[0] : !buffers_[1].busy ? &buffers_[1] : nullptr))
        if (!dispatch(true)) return false;
    std::copy(canvas_.begin(), canvas_.end(), free->pixels);
    free->busy = true;
    wl_surface_attach(g_->surface, free->buffer, 0, 0);
    wl_surface_damage(g_->surface, 0, 0, width_, height_);
    wl_surface_commit(g_->surface);
    // EAGAIN means the socket is full; what is left goes out with the flush in the next
    // dispatch().
    return wl_display_flush(g_->display) >= 0 || errno == EAGAIN;
}

bool WaylandPainter::idle() {
    return dispatch(false);
}

// Reads and handles what the compositor sent; waits for it when `wait`.
bool WaylandPainter::dispatch(bool wait) {
    wl_display* d = g_->display;
    while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
    wl_display_flush(d);
    pollfd p = {wl_display_get_fd(d), POLLIN, 0};
    // Waits at most 5000 ms when wait is set, and only checks without waiting otherwise.
    if (poll(&p, 1, wait ? 5000 : 0) > 0) {
        if (wl_display_read_events(d) < 0) {
            error_ = "the Wayland display went away";
            return false;
        }
    } else {
        // Every prepare_read must end in either a read or a cancel, or later reads would stall.
        wl_display_cancel_read(d);
        if (wait) {
            error_ = "the compositor did not answer in 5 s";
            return false;
        }
    }
    if (wl_display_dispatch_pending(d) < 0) {
        error_ = "the Wayland display went away";
        return false;
    }
    // Tested after the events are handled, so a close that arrived in this batch ends the loop in
    // the caller.
    if (g_->closed) {
        error_ = "the window was closed";
        return false;
    }
    return true;
}
