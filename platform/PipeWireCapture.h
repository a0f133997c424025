// Frames of a PipeWire video stream, such as the desktop portal's screen
// cast (ScreenCastPortal hands out its remote and node), scaled and
// converted into a BGRA picture of any size with libswscale. Frames come
// in shared memory or in DMA-BUFs of a linear layout, which are mapped and
// read by the CPU; other layouts are refused. PipeWire delivers frames at
// the pace of the screen on a thread of its own; each replaces the one
// kept before, and a capture takes the latest, so a screen that does not
// change (no new frame) is repeated.
//
// The stream's size at open or at the last refresh() is the reference: a
// stream that changes size after that is fitted at its aspect ratio into
// the reference's place, with black bars, as DisplayCapture does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trevalo::platform {

class ChangedRows;

class PipeWireCapture {
  public:
    // Connects over `remoteFd` (a PipeWire remote such as
    // ScreenCastPortal::pipeWireFd(), duplicated here; -1: the PipeWire
    // daemon of $XDG_RUNTIME_DIR) to the video node `nodeId` and waits a
    // few seconds at most for its first frame. Returns nullptr and sets
    // *error to a message for the user when PipeWire cannot be reached,
    // the node sends no frame, or its frames cannot be read. Any thread;
    // the caller owns the capture.
    static std::unique_ptr<PipeWireCapture> open(int remoteFd, uint32_t nodeId, std::string* error);

    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // Makes the latest frame's size the reference. False, with *error set,
    // when the stream has ended. Thread of the capture's user.
    bool refresh(std::string* error);

    // The reference size in pixels. Thread of the capture's user.
    int screenWidth() const;
    int screenHeight() const;

    // Writes the latest frame scaled to width x height into dst (BGRA, rows
    // of width * 4 bytes, owned by the caller). False when the stream has
    // ended (error() tells); dst is then untouched. With `changed`,
    // *changed is sized to height and marks every row. Thread of the
    // capture's user; allocates nothing once the sizes are known.
    bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed = nullptr);

    bool tracksChanges() const { return false; }

    // Frames received so far. Any thread.
    uint64_t framesReceived() const;

    // Why the last call failed. Thread of the capture's user.
    std::string error() const;

  private:
    struct Impl;
    explicit PipeWireCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
