/* Trevalo media engine: one process-wide engine that takes H.264 access units
 * and PCM, encodes the audio to AAC and writes an MP4 file (local mode) or
 * publishes over RTMP (live mode).
 *
 * Threads: torvane_init and torvane_set_callback are called by the host that
 * starts a recording; torvane_push_video from the thread that delivers encoded
 * video; torvane_push_audio from the audio capture thread; torvane_release once
 * both producers are stopped. Every timestamp is in milliseconds.
 * Diagnostics are single lines through torvane_log (engine/torvane_log.h).
 *
 * Live mode runs one detached sender thread that does all socket work; the
 * producers only queue packets and never wait for the network. librtmp's
 * socket writes run with SIGPIPE blocked on the writing thread and a SIGPIPE
 * they raise is consumed there, so a server that goes away only fails the
 * write; the process's SIGPIPE disposition is left as the host set it. */
#ifndef TREVALO_ENGINE_TORVANE_H
#define TREVALO_ENGINE_TORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TorvaneStatus {
    TORVANE_OK = 0,
    TORVANE_ERR_ARGUMENT = -1,    /* no engine, missing argument, path or URL too long */
    TORVANE_ERR_REFUSED = -2,     /* the unit was refused */
    TORVANE_ERR_FORMAT = -3,      /* a size, rate or channel count the engine cannot take */
    TORVANE_ERR_CONNECT = -4,     /* live: URL refused or connection failed */
    TORVANE_ERR_AAC = -6,         /* AAC encoder or its buffers missing */
    TORVANE_ERR_MUXER = -7,       /* local: the MP4 file could not be prepared */
    TORVANE_ERR_INTERRUPTED = -8, /* live: torvane_interrupt ended the connection attempt */
};

/* Longest output path and publish URL, in bytes without the NUL. */
#define TORVANE_PATH_MAX 258
#define TORVANE_URL_MAX 511
/* Largest frame rate and picture side the engine takes. */
#define TORVANE_FPS_MAX 240
#define TORVANE_SIZE_MAX 16384
/* Live connection attempts: the default limit and the range that
 * torvane_set_connect_timeout takes, in seconds. */
#define TORVANE_CONNECT_TIMEOUT_DEFAULT 10
#define TORVANE_CONNECT_TIMEOUT_MIN 1
#define TORVANE_CONNECT_TIMEOUT_MAX 300
/* Longest text of torvane_last_error, in bytes without the NUL. */
#define TORVANE_ERROR_MAX 511

/* Status callback. Codes: 0 live connection lost (the sender waits for
 * torvane_resume), 1 live sending works, 2 live connection re-established,
 * any other value: local MP4 write (or, in torvane_release, trailer) failed
 * with this libavformat error code.
 * Runs on the thread that saw the event: the sender thread for 0, 1 and 2,
 * which release waits for, so the callback must not call torvane_release or
 * torvane_init; it hands the event to another thread instead. In the
 * callback for 0, torvane_last_error() names why the connection was lost or
 * why the last reconnection failed. */
typedef void (*TorvaneCallback)(int32_t code);

/* Creates the engine, releasing an existing one first. url == NULL selects
 * local mode (MP4 at path); a URL selects live mode: it must contain both
 * "torvane" and "tv", begin with rtmp:// (or rtmps://, rtmpt://, rtmpe://,
 * rtmpte://, rtmpts://) and name a port, if any, from 1 to 65535; the
 * connection is opened before this returns, within the connect timeout
 * (torvane_set_connect_timeout), and torvane_interrupt ends the attempt
 * with TORVANE_ERR_INTERRUPTED (path is still required). The picture
 * sides must lie in 1 to TORVANE_SIZE_MAX, the frame rate in 1 to
 * TORVANE_FPS_MAX, the video bit rate must not be negative, the sample rate
 * must lie in 8000 to 96000 and the channels be 1 or 2; else
 * TORVANE_ERR_FORMAT and nothing changes.
 * Called on the host's thread. Returns TORVANE_OK or a negative
 * TorvaneStatus; after any other failure no engine is active, and
 * torvane_last_error() on this thread tells why. */
int32_t torvane_init(int32_t width, int32_t height, int32_t video_bitrate, int32_t fps,
                     int32_t audio_bitrate, int32_t sample_rate, int32_t channels, const char* url,
                     const char* path);

/* Stores the status callback (may be NULL). Returns 0, or -1 without engine. */
int32_t torvane_set_callback(TorvaneCallback callback);

/* One Annex B access unit and its timestamp. The engine copies what it keeps.
 * Returns 0 (taken, dropped or ignored), -1 (no engine, NULL data, no video
 * stream), -2 (refused) or the MP4 write error. */
int32_t torvane_push_video(const uint8_t* data, int32_t length, uint32_t timestamp);

/* Interleaved signed 16-bit little-endian PCM in the format given to
 * torvane_init. Returns 0, -1 (no engine, NULL data) or the AAC encoder's
 * non-zero code.
 * Live mode: audio before the first video unit is discarded; the audio is
 * timed by counting samples.
 * Local mode: as torvane_push_audio_at, the first block taken to have been
 * captured just before it arrived and every later one to follow it without
 * a gap. */
int32_t torvane_push_audio(const uint8_t* data, uint32_t length);

/* As torvane_push_audio, with the instant the block's first sample was
 * captured, in milliseconds on the clock of the video timestamps (it may be
 * negative). Local mode: the sound track runs on that clock from its time 0;
 * where no sound was captured (before the first block, a gap of more than
 * TORVANE_AUDIO_SLACK_MS between blocks) it is silent, and blocks that
 * overlap what was already taken by more than that lose the overlap. Encoded
 * sound is held until the video has reached it: sound before the first
 * video unit's time is dropped, and sound past the last video unit's time is
 * never written. The encoder's delay is signalled in the file. Live mode:
 * the timestamp is ignored. From the audio capture thread. */
int32_t torvane_push_audio_at(const uint8_t* data, uint32_t length, int64_t timestamp);

/* How far a block's timestamp may stray from the sound already taken before
 * the track is moved to it. */
#define TORVANE_AUDIO_SLACK_MS 30

/* Pauses the sound: what was captured from `timestamp` on (milliseconds on
 * the clock of torvane_push_audio_at) is left out until
 * torvane_unpause_audio. Sound captured after the pause moves earlier by
 * its length, so the host gives its video units the times of a clock that
 * stood still during the pause. Ignored while paused. Host thread. Returns
 * 0, or -1 without engine. */
int32_t torvane_pause_audio(int64_t timestamp);

/* Ends the pause at `timestamp` (same clock); ignored when not paused.
 * Host thread. Returns 0, or -1 without engine. */
int32_t torvane_unpause_audio(int64_t timestamp);

/* Lets the sender thread leave the lost state: after callback code 0 it
 * waits for this call, then connects again (codes 2 and 1 follow). A call
 * made before the loss is reported is forgotten when it is. Any thread.
 * Returns 0, or -1 without engine. */
int32_t torvane_resume(void);

/* Stops and frees the engine; in local mode writes the MP4 trailer, in live
 * mode drops the packets still queued and closes the connection (a
 * reconnection attempt in progress ends at once). Waits until no producer is
 * inside the engine and the sender has ended. Does nothing without engine.
 * Ends what torvane_interrupt left in force as it returns. */
void torvane_release(void);

/* Static text for a TorvaneStatus value. */
const char* torvane_status_string(int32_t status);

/* Why the calling thread's last torvane_init failed, as one line of text
 * without line end, e.g. "nothing listens at 127.0.0.1:1935 (connection
 * refused)" or "cannot write /a/b.mp4: Permission denied"; "" once
 * torvane_init succeeded. On the sender thread, inside the
 * callback for code 0, the cause of the loss (see TorvaneCallback). Never
 * NULL. The text lives in the calling thread's storage until that thread's
 * next torvane_init (the sender's: its next loss or connection attempt) or
 * its end; copy it to keep it. Any thread. */
const char* torvane_last_error(void);

/* Sets how long one live connection attempt may take, in seconds: the host
 * look-up, the TCP connection, the RTMP handshake and the connect,
 * createStream and publish exchange together. Process-wide; it applies to
 * the attempts that begin after the call, those of torvane_init and the
 * sender's reconnections. Any thread; a host calls it before torvane_init.
 * Returns TORVANE_OK, or TORVANE_ERR_ARGUMENT outside
 * TORVANE_CONNECT_TIMEOUT_MIN to TORVANE_CONNECT_TIMEOUT_MAX (the setting
 * stays). */
int32_t torvane_set_connect_timeout(int32_t seconds);

/* Ends the live connection attempt in progress at once: torvane_init
 * returns TORVANE_ERR_INTERRUPTED, a reconnection of the sender fails. Until
 * the next torvane_init or torvane_release returns, every attempt that
 * begins fails at once the same way, so a call just before torvane_init
 * counts too. A connected engine goes on sending. Async-signal-safe (atomic
 * stores and shutdown(2), errno kept): any thread or a signal handler. */
void torvane_interrupt(void);

#ifdef __cplusplus
}
#endif

#endif
