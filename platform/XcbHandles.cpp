/*
 * Opens X connections one at a time, under a function-static mutex that every caller shares.
 */
#include "XcbHandles.h"

#include <mutex>

namespace trevalo::platform {

xcb_connection_t* connectDisplay(const char* display, int* screen) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    return xcb_connect(display && *display ? display : nullptr, screen);
}

}  // namespace trevalo::platform
