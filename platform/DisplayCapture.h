// Captures the root window of an X display over MIT-SHM and scales and
// converts it into a BGRA picture of any size with libswscale. The shared
// segment and the scaler are made once and reused; one thread at a time.
// The screen size is read once at open: a later RandR change is not
// followed (a smaller screen makes captureInto fail).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trevalo::platform {

class DisplayCapture {
  public:
    // Connects to `display` (empty: $DISPLAY). Returns nullptr and sets
    // *error to a message for the user when there is nothing to capture: no
    // $DISPLAY, no X server, no MIT-SHM, or a screen format it cannot read.
    // Any thread; the caller owns the capture.
    static std::unique_ptr<DisplayCapture> open(const std::string& display, std::string* error);

    ~DisplayCapture();
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    // The screen's size in pixels, as at open. Any thread.
    int screenWidth() const;
    int screenHeight() const;

    // Grabs the whole screen and writes it scaled to width x height into dst
    // (BGRA, rows of width * 4 bytes, owned by the caller). False when the
    // grab failed (error() tells); dst is then untouched. Thread of the
    // capture's user; after the first call with a size it allocates nothing
    // but libxcb's small reply to the grab.
    bool captureInto(uint8_t* dst, int width, int height);

    // Why the last captureInto failed. Thread of the capture's user.
    std::string error() const;

  private:
    struct Impl;
    explicit DisplayCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
