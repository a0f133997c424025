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

// xcb_connect, one at a time in the process: libXau, which it reads the
// authority file with, keeps the file's name in a static buffer. A null or
// empty display is $DISPLAY. Any thread; never null (check
// xcb_connection_has_error).
xcb_connection_t* connectDisplay(const char* display, int* screen);

}  // namespace trevalo::platform
