// Compresses BGRA frames to H.264 (libx264) into one MP4 file that grows on disk
// frame by frame: "ftyp", "free", "mdat" with an 8-byte header while writing,
// "moov" with the "avcC" record (length size 4) after finish. Samples are
// 4-byte length-prefixed NAL units in decoding order (no reordering), and
// every writer starts with an IDR picture. Encoding runs on the writer's own
// thread behind a queue of kQueueDepth preallocated frame slots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace trevalo::platform {

class ChangedRows;

class MovieWriter {
  public:
    struct Settings {
        std::string path;  // output file; an existing file there is replaced
        // Frames are BGRA with rows of sourceWidth * 4 bytes.
        int sourceWidth = 0;
        int sourceHeight = 0;
        // Encoded size; odd values are rounded down to even.
        int width = 0;
        int height = 0;
        int bitRate = 0;           // average, bit/s
        int keyFrameInterval = 0;  // at most this many frames from one key frame to the next
        int frameRate = 20;        // expected frames per second, a hint for the rate control
    };

    enum class Status {
        Writing,    // accepting frames
        Completed,  // finished: the file is complete and closed
        Failed,     // see error(); the file is closed and incomplete
    };

    static constexpr int kQueueDepth = 3;

    // Removes any file at the path, opens the encoder and the file, writes the
    // file's header and starts the writer's thread (a few milliseconds, mostly
    // libx264). Any failure leaves the writer in Status::Failed with error() set
    // and no thread. Any thread.
    explicit MovieWriter(Settings settings);

    // Without an earlier finish(): drops the queued frames, closes the file as
    // it is (no "moov") and waits for the writer's thread. After finish(): returns
    // at once; the finish goes on, and its completions still run. Any thread,
    // including a completion of this writer.
    ~MovieWriter();

    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // The settings in use (encoded size after rounding), owned by the writer.
    // Any thread.
    const Settings& settings() const { return settings_; }

    // True when appendFrame() would take a frame now: writing, not finishing,
    // and a free slot. Any thread.
    bool isReadyForMoreMediaData() const;

    // Copies one frame (sourceWidth * sourceHeight * 4 bytes, borrowed for the
    // call only) into a free slot for the writer's thread. The presentation time
    // is ptsValue / timescale seconds; the file's timeline starts at the first
    // frame's time. A time not later than the previous frame's is moved one tick
    // (1/90000 s) after it.
    // Returns true when the frame was queued. False when it was not: the queue
    // is full (the frame is dropped), finish() has been called (ignored),
    // the writer has failed (status() tells), or bgra is null or timescale <= 0.
    // With `changed`, only its rows differ from the frame appended before
    // (dropped or not), and only they are converted where the slot's
    // picture already holds the rest; without it the frame is new throughout.
    // Calls are serialised; meant for one producer thread.
    bool appendFrame(const uint8_t* bgra, int64_t ptsValue, int32_t timescale,
                     const ChangedRows* changed = nullptr);

    // Ends the file: the queued frames are encoded, the encoder is drained, the
    // trailer is written and the file closed. Then `completion` runs on a thread
    // of the writer (never the caller's), with status() already Completed or
    // Failed; it may destroy this writer. Every finish() call's completion runs
    // once: a later call's completion runs after the first finish has ended.
    // An empty completion is allowed. Any thread.
    void finish(std::function<void()> completion);

    // Any thread.
    Status status() const;

    // Why the writer failed; empty otherwise. Any thread; the caller owns the copy.
    std::string error() const;

  private:
    struct Core;
    static void run(std::shared_ptr<Core> core) noexcept;

    Settings settings_;
    std::shared_ptr<Core> core_;  // shared with the writer's thread
    std::thread worker_;
};

}  // namespace trevalo::platform
