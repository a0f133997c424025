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

// Notes when the first block of audio was taken, from its arrival now and its
// length; later calls change nothing. Called on the audio producer's thread.
void mp4_set_audio_origin(TorvaneEngine* engine, int32_t staged_bytes);

// Writes one AAC frame at its place on the video's clock; skipped until a
// first video frame is held. Called on the audio producer's thread.
void mp4_write_audio(TorvaneEngine* engine, const uint8_t* frame, int32_t length);

// Writes the trailer and closes the file. Called by torvane_release once both
// producers are idle.
void mp4_close(TorvaneEngine* engine);

}  // namespace torvane
