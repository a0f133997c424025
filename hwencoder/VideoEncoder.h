// The movie-file writer of the encoder path: BGRA frames with presentation
// times in, one growing H.264 MP4 file out. Compression settings come from the
// settings "video_level" and "out_scale".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MediaTime.h"

namespace trevalo {

namespace platform {
class ChangedRows;
class MovieWriter;
}  // namespace platform
class SettingsStore;

class VideoEncoder {
  public:
    // A writer for `path` (an existing file there is replaced) taking frames
    // of width x height pixels. Any thread; the caller owns the writer.
    static std::unique_ptr<VideoEncoder> encoderForPath(const std::string& path, int height,
                                                        int width);
    VideoEncoder(const std::string& path, int height, int width, SettingsStore& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Submits one frame (width * height * 4 bytes, rows of width * 4 bytes;
    // borrowed for the call); `changed`, if given, holds the rows that differ
    // from the frame submitted before. A frame that finds the writer busy
    // after a 1 ms wait is dropped. False only when the writer has failed;
    // true for frames after finishWithCompletionHandler, which are ignored.
    // *taken, if given, tells whether the frame went into the file.
    // Capture thread.
    bool encodeFrameWithData(const uint8_t* bgra, MediaTime time,
                             const platform::ChangedRows* changed = nullptr, bool* taken = nullptr);

    // True when a frame would be taken now. Any thread.
    bool isReadyForMoreMediaData() const;

    // Finishes the file; completion runs on a thread of the writer once the
    // file is complete. A second call is harmless (its completion runs too).
    // Any thread.
    void finishWithCompletionHandler(std::function<void()> completion);

    // Nothing to do: finishing is finishWithCompletionHandler's.
    void finishEncoder() {}

    // Why the writer failed; empty otherwise. Any thread.
    std::string error() const;

    const std::string& path() const { return _path; }
    int preferBitrate() const { return _preferBitrate; }
    int keyFrameInterval() const { return _keyFrameInterval; }
    // True once a frame found the writer busy.
    bool isWaitingForInputReady() const { return _isWaitingForInputReady; }

  private:
    // Set by the constructor, then only read.
    std::string _path;
    int _preferBitrate = 0;
    int _keyFrameInterval = 0;
    // Written by the capture thread (the first) or any finishing thread; read anywhere.
    std::atomic<bool> _isWaitingForInputReady{false};
    std::atomic<bool> _finished{false};
    // Set by the constructor; the writer serialises its own calls.
    std::unique_ptr<platform::MovieWriter> _writer;
};

}  // namespace trevalo
