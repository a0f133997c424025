// Captures the root window of an X display over MIT-SHM and scales and
// converts it into a BGRA picture of any size with libswscale. The shared
// segment and the scaler are reused, and made again only when the screen's
// size or depth changes (RandR); one thread at a time.
//
// The screen as refresh() last read it is the reference: captureInto
// stretches it over the whole picture. When the screen changes size after
// that, the new screen is fitted at its own aspect ratio into the place of
// the reference, with black bars where the ratios differ, so a recording
// keeps its size and its picture is never cut or distorted.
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

    // Reads the screen's current size and depth, follows a change (new
    // segment and scaler) and makes the screen as it is now the reference.
    // False, with *error set, when the screen cannot be read any more (the
    // connection was lost: open a new capture). Thread of the capture's user,
    // between recordings.
    bool refresh(std::string* error);

    // The reference size in pixels: the screen at open or at the last
    // refresh. Thread of the capture's user.
    int screenWidth() const;
    int screenHeight() const;

    // Grabs the whole screen and writes it scaled to width x height into dst
    // (BGRA, rows of width * 4 bytes, owned by the caller), following a size
    // change of the screen as the class comment says. False when the grab
    // failed (error() tells); dst is then untouched. Thread of the capture's
    // user; after the first call with a size it allocates nothing but
    // libxcb's small reply to the grab, until the screen changes.
    bool captureInto(uint8_t* dst, int width, int height);

    // Why the last captureInto failed. Thread of the capture's user.
    std::string error() const;

  private:
    struct Impl;
    explicit DisplayCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
