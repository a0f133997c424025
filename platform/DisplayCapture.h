// Captures the root window of an X display over MIT-SHM and scales and
// converts it into a BGRA picture of any size with libswscale. The shared
// segment and the scaler are reused, and made again only when the screen's
// size or depth changes (RandR); one thread at a time.
//
// The source is the whole screen, a fixed rectangle of it, or one window,
// followed wherever it moves; only that rectangle of the root window is
// read, and what of it lies off the screen is black. The source as
// refresh() or setSource() last read it is the reference: captureInto
// stretches it over the whole picture. When the source changes size after
// that (the screen through RandR, a window resized), it is fitted at its
// own aspect ratio into the place of the reference, with black bars where
// the ratios differ, so a recording keeps its size and its picture is never
// cut or distorted.
//
// Where the server has the Damage extension, a grab copies only the rows
// drawn since the previous one, and a capture into the same picture as
// before rewrites only those rows (at the source's own size; a scaled
// picture is redone whole).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trevalo::platform {

class ChangedRows;

class DisplayCapture {
  public:
    // Connects to `display` (empty: $DISPLAY). Returns nullptr and sets
    // *error to a message for the user when there is nothing to capture: no
    // $DISPLAY, no X server, no MIT-SHM, or a screen format it cannot read.
    // Without followDamage every grab takes the whole screen. Any thread;
    // the caller owns the capture.
    static std::unique_ptr<DisplayCapture> open(const std::string& display, std::string* error,
                                                bool followDamage = true);

    ~DisplayCapture();
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    // What is captured. A region is in pixels of the screen; a window is
    // its inside, without the border.
    struct Source {
        enum class Kind { Screen, Region, Window };
        Kind kind = Kind::Screen;
        int x = 0;  // Region
        int y = 0;
        int width = 0;
        int height = 0;
        uint32_t window = 0;  // Window: its X id
    };

    // Captures `source` from now on and makes its size now the reference,
    // as refresh() does; the screen at open is the first source. False,
    // with *error set for the user and the source before kept, when a
    // region is smaller than 2 x 2 or wholly off the screen, or the window
    // does not exist or is not shown. Thread of the capture's user, between
    // recordings.
    bool setSource(const Source& source, std::string* error);

    // Reads the screen's current size and depth and the source's place,
    // follows a change (new segment and scaler) and makes the source as it
    // is now the reference. False, with *error set, when the screen cannot be
    // read any more (the connection was lost: open a new capture) or the
    // window source was closed. Thread of the capture's user, between
    // recordings.
    bool refresh(std::string* error);

    // The reference size in pixels: the source's at open, at setSource or
    // at the last refresh. Thread of the capture's user.
    int screenWidth() const;
    int screenHeight() const;

    // Grabs the source and writes it scaled to width x height into dst
    // (BGRA, rows of width * 4 bytes, owned by the caller), following a size
    // change of the source as the class comment says; a picture one pixel
    // narrower or lower than a region or window of the reference size gets
    // it cut, not scaled. False when the grab failed or the window source
    // was closed (error() tells); dst is then untouched.
    // Without `changed` all of dst is written. With it, dst must hold what
    // the last capture into it wrote, except the rows the caller marked in
    // *changed since; only the rows that differ from that, and the marked
    // ones, are written, and *changed tells which on return (sized to height).
    // Thread of the capture's user; after the first call with a size it
    // allocates nothing but libxcb's small replies, until the screen changes
    // or the source grows.
    bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed = nullptr);

    // True when grabs take only what was drawn (the server has Damage).
    // Thread of the capture's user.
    bool tracksChanges() const;

    // Draws the pointer into the pictures from the next capture on, at its
    // place and with its image as the server shows it (XFixes), before any
    // scaling; a pointer that moves or changes counts as changed rows. Off
    // at open, and on a screen of other than 32-bit pixels. Thread of the
    // capture's user.
    void setDrawsPointer(bool draws);

    // Why the last captureInto failed. Thread of the capture's user.
    std::string error() const;

    // True when the last captureInto failed because the window source was
    // destroyed or unmapped. Thread of the capture's user.
    bool sourceClosed() const;

  private:
    struct Impl;
    explicit DisplayCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
