// Reads facts and still frames from media files with FFmpeg.
#pragma once

#include <cstdint>
#include <string>

#include "ImageLoader.h"

namespace trevalo::platform {

// Every function here reads only regular files: a FIFO, a device or a
// folder counts as unreadable at once, without waiting for a writer. A file
// system that does not answer (a stale network mount) can still hold the
// caller, so the main thread leaves these calls to a background thread.

// The duration of the media file at `path` in seconds, from its container
// metadata; 0 when the file cannot be read or states no duration. Any thread.
double mediaDuration(const std::string& path);

// What the list shows of a file: readable when it is a regular file that
// FFmpeg opens; its size whenever it is a regular file.
struct MediaFacts {
    bool readable = false;
    uint64_t size = 0;      // bytes
    double duration = 0.0;  // seconds, 0 when not stated
};

// The facts of the file at `path`. Any thread (see above).
MediaFacts mediaFacts(const std::string& path);

// The first video frame of `path` whose time is at or after `seconds`, turned
// by the track's display rotation and scaled down to fit in maxWidth x
// maxHeight keeping its display aspect ratio (never scaled up; a bound of 0 or
// less is no bound). Opaque BGRA. An empty image when the file cannot be
// read or has no frame at or after that time. Any thread; the caller owns the
// returned image.
Image thumbnailAt(const std::string& path, double seconds, int maxWidth, int maxHeight);

}  // namespace trevalo::platform
