/* Live mode of the engine: the RTMP connection, the producers' live steps
 * and the sender thread. Internal to engine/ (and its tests). */
#ifndef TREVALO_ENGINE_TORVANE_RTMP_H
#define TREVALO_ENGINE_TORVANE_RTMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TorvaneEngine;

/* Result codes of torvane_connect besides 0 and -1 (no engine). */
#define TORVANE_CONNECT_NO_MEMORY (-2)
#define TORVANE_CONNECT_INTERRUPTED 4 /* torvane_interrupt, or the engine's release */
#define TORVANE_CONNECT_TIMEDOUT 110  /* look-up, connection or stream set-up failed */
#define TORVANE_CONNECT_REFUSED 111   /* URL without "torvane" and "tv", or unusable */

/* Opens the publishing connection for engine->url and stores it in
 * engine->rtmp (owned by the engine). A URL without both markers, without a
 * scheme librtmp publishes over, with a port outside 1 to 65535 or that
 * librtmp cannot parse is refused before any network activity. The attempt
 * ends at the connect timeout, at torvane_interrupt and when the engine's
 * stop is set. Called by torvane_init on the host's thread and by
 * torvane_reconnect on the sender thread, with engine->rtmp null. Returns 0,
 * -1, -2, 4, 110 or 111; on failure the calling thread's last error
 * (torvane_last_error) says why, and one line is logged. */
int32_t torvane_connect(struct TorvaneEngine* engine);

/* Clears connected, frees every queued packet, closes and frees the
 * connection. Called by torvane_release once the sender has ended, and by
 * torvane_reconnect once no producer is inside the engine. */
void torvane_disconnect(struct TorvaneEngine* engine);

/* Reports the lost connection (callback 0), waits for resume (or stop), waits
 * until no producer is inside the engine, then disconnects and connects again
 * (callback 2). Runs on the sender thread. Returns 0, -1 when the engine is
 * stopping, or the code of torvane_connect. */
int32_t torvane_reconnect(struct TorvaneEngine* engine);

/* Entry of the detached sender thread (argument: the engine). Sends the
 * queued packets until stop is set; sender_done = 1 is its last action. */
void* torvane_sender_main(void* engine);

/* Live video step for one access unit with timestamp ms; the engine is
 * connected. Queues the sequence header and NALU packets it builds. Called
 * by torvane_push_video on the video producer's thread. Returns 0 (queued or
 * dropped) or -2 (refused: not Annex B). */
int32_t torvane_live_video(struct TorvaneEngine* engine, const uint8_t* data, int32_t length,
                           uint32_t timestamp);

/* Live audio step for one AAC frame stamped audio_ts: the AAC sequence
 * header once per connection, then the frame. Called on the audio
 * producer's thread; drops the frame while not connected. */
void torvane_live_audio(struct TorvaneEngine* engine, const uint8_t* frame, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
