// Owners of libwayland-client's objects: the connection and the proxies of
// the core protocol. A proxy must go before the connection it came from.
#pragma once

#include <wayland-client.h>

#include <memory>

namespace trevalo::platform {

template <typename T, void (*Destroy)(T*)>
struct WaylandDestroy {
    void operator()(T* p) const { Destroy(p); }
};
template <typename T, void (*Destroy)(T*)>
using WaylandPtr = std::unique_ptr<T, WaylandDestroy<T, Destroy>>;

using WlDisplayPtr = WaylandPtr<wl_display, wl_display_disconnect>;
using WlRegistryPtr = WaylandPtr<wl_registry, wl_registry_destroy>;
using WlCallbackPtr = WaylandPtr<wl_callback, wl_callback_destroy>;
using WlShmPtr = WaylandPtr<wl_shm, wl_shm_destroy>;
using WlShmPoolPtr = WaylandPtr<wl_shm_pool, wl_shm_pool_destroy>;
using WlBufferPtr = WaylandPtr<wl_buffer, wl_buffer_destroy>;
using WlOutputPtr = WaylandPtr<wl_output, wl_output_destroy>;

}  // namespace trevalo::platform
