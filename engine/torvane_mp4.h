// The local-mode MP4 writer of the engine: an AAC track (index 0) and an H.264
// track (index 1) written with libavformat. Internal to engine/.
#pragma once

#include <cstdint>

struct TorvaneEngine;

namespace torvane {

// Prepares the file at engine->path and writes its header. Called by
// torvane_init on the host's thread. Returns 0, or -1 when it failed.
int mp4_open(TorvaneEngine* engine);

// Writes the held video frame and holds this unit (Annex B, the engine's
// video_ts already set). Called on the video producer's thread. Returns 0,
// -1 (no video stream), -2 (refused) or the libavformat write error.
int mp4_write_video(TorvaneEngine* engine, const uint8_t* data, int32_t length);

// Places a block of `block_samples` samples whose first one was captured at
// `block_start` (samples on the video's clock) on the sound track. Returns
// the samples of silence to stage before it (> 0), or of the block to leave
// out (< 0: it overlaps what was taken), or 0. Untimed blocks (timed ==
// false) only place the first block; later ones follow without a gap.
// Audio producer's thread.
int64_t mp4_place_audio(TorvaneEngine* engine, int64_t block_start, int64_t block_samples,
                        bool timed);

// Takes one AAC frame at its place on the video's clock: held until the
// video has reached its end, dropped when it ends before the first video
// unit's time. Audio producer's thread.
void mp4_write_audio(TorvaneEngine* engine, const uint8_t* frame, int32_t length);

// Writes the sound held up to the last video unit's time, then the trailer,
// and closes the file. Called by torvane_release once both producers are
// idle.
void mp4_close(TorvaneEngine* engine);

}  // namespace torvane
