// Reads facts and still frames from media files with FFmpeg.
#pragma once

#include <string>

#include "ImageLoader.h"

namespace trevalo::platform {

// The duration of the media file at `path` in seconds, from its container
// metadata; 0 when the file cannot be read or states no duration. Any thread.
double mediaDuration(const std::string& path);

// The first video frame of `path` whose time is at or after `seconds`, turned
// by the track's display rotation and scaled down to fit in maxWidth x
// maxHeight keeping its display aspect ratio (never scaled up; a bound of 0 or
// less is no bound). Opaque BGRA. An empty image when the file cannot be
// read or has no frame at or after that time. Any thread; the caller owns the
// returned image.
Image thumbnailAt(const std::string& path, double seconds, int maxWidth, int maxHeight);

}  // namespace trevalo::platform
