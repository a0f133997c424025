// Captures one output of a Wayland compositor that offers wlr-screencopy
// (sway, Hyprland, river, labwc, Wayfire...) into a BGRA picture of any size,
// scaled and converted with libswscale. The compositor copies each frame
// into a shared-memory buffer (memfd) that is kept, with its pool and the
// scaler, until the output's size or pixel format changes; one thread at a
// time.
//
// The output's size as refresh() last read it (at open: its size then) is
// the reference: captureInto stretches it over the whole picture. When the
// output changes size after that, its frames are fitted at their own aspect
// ratio into the place of the reference, with black bars where the ratios
// differ, so a recording keeps its size and its picture is never cut or
// distorted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trevalo::platform {

class ChangedRows;

class WlrScreencopyCapture {
  public:
    // Connects to the compositor at `waylandDisplay` (empty:
    // $WAYLAND_DISPLAY; a name without a slash is looked up in
    // $XDG_RUNTIME_DIR) and captures the output named `output` (empty: the
    // first one the compositor announced), reading one frame. Returns nullptr
    // and sets *error to a message for the user when there is no
    // compositor, it does not offer wlr-screencopy or shared memory, it has
    // no such output, or its frames come in a format that cannot be read.
    // Any thread; the caller owns the capture.
    static std::unique_ptr<WlrScreencopyCapture> open(const std::string& waylandDisplay,
                                                      std::string* error,
                                                      const std::string& output = {});

    ~WlrScreencopyCapture();
    WlrScreencopyCapture(const WlrScreencopyCapture&) = delete;
    WlrScreencopyCapture& operator=(const WlrScreencopyCapture&) = delete;

    // Reads a frame and makes the output's size now the reference. False,
    // with *error set, when no frame could be read (the compositor went
    // away: open a new capture). Thread of the capture's user, between
    // recordings.
    bool refresh(std::string* error);

    // The reference size in pixels. Thread of the capture's user.
    int screenWidth() const;
    int screenHeight() const;

    // The name of the captured output, e.g. "HEADLESS-1" or "DP-1"; empty
    // when the compositor does not tell names (wl_output before version 4).
    // Thread of the capture's user.
    const std::string& outputName() const;

    // Has the compositor copy a frame (waiting for it a few seconds at most)
    // and writes it scaled to width x height into dst (BGRA, rows of
    // width * 4 bytes, owned by the caller), following a size change of the
    // output as the class comment says. False when no frame came (error()
    // tells); dst is then untouched. With `changed`, *changed is sized to
    // height and tells the rows written: at the output's own size in a
    // 32-bit format, dst must hold what the last capture into it wrote,
    // except the rows the caller marked since, and only the bands of rows
    // that differ from it and the marked ones are written; otherwise all.
    // Thread of the capture's user; after the first call with a size it
    // allocates nothing but libwayland's small frame object, until the
    // output changes size or format.
    bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed = nullptr);

    // False: the compositor copies the whole output each time. Thread of
    // the capture's user.
    bool tracksChanges() const { return false; }

    // Has the compositor draw the pointer into the frames from the next
    // capture on. Off at open. Thread of the capture's user.
    void setDrawsPointer(bool draws);

    // Why the last captureInto failed. Thread of the capture's user.
    std::string error() const;

  private:
    struct Impl;
    explicit WlrScreencopyCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
