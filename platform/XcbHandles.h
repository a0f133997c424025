// Owners of libxcb's handles: the connection, and the replies, errors and
// events that libxcb mallocs for the caller.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace trevalo::platform {

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

}  // namespace trevalo::platform
