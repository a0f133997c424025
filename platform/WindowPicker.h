// Lets the user pick a window of an X display by clicking it: the pointer
// is grabbed on the root window with a crosshair, the first click names the
// top-level window under it, and Escape or a right click gives up.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace trevalo::platform {

class WindowPicker {
  public:
    // Blocks until a click, Escape, *cancel turning true or `limitMs`;
    // returns the window clicked (its client window where a window manager
    // framed it), or nullopt with *error set: "cancelled", a click on the
    // bare screen, or why the pointer could not be had (no display, another
    // program holds it). Any thread but the main one, one pick at a time.
    static std::optional<uint32_t> pick(const std::string& display, const std::atomic<bool>* cancel,
                                        int limitMs, std::string* error);
};

}  // namespace trevalo::platform
