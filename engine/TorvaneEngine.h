// The engine's context record. Internal to engine/: one instance exists from
// torvane_init to torvane_release.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <pthread.h>

#include <librtmp/rtmp.h>

#include "AudioPauses.h"
#include "PacketQueue.h"
#include "torvane.h"
#include "torvane_aac.h"
#include "torvane_ffmpeg.h"
#include "torvane_journal.h"
#include "torvane_rtmp_handles.h"

struct AVStream;

namespace torvane {

struct AacCloser {
    void operator()(TorvaneAac* aac) const { torvane_aac_close(aac); }
};

inline constexpr int32_t kPcmCapacity = 32768;
inline constexpr int32_t kAacOutCapacity = 8192;
inline constexpr int32_t kHeldFrameCapacity = 1454080;
inline constexpr int32_t kVideoExtradataCapacity = 50;
inline constexpr int32_t kSavedParamsCapacity = 128;
inline constexpr int64_t kNoAudioOrigin = INT64_MIN;
inline constexpr int64_t kNoVideoTime = INT64_MIN;
// AAC frames the MP4 writer can hold while the video lags: 16 s.
inline constexpr int32_t kHeldAudioFrames = 250;

// The video frame the MP4 writer holds back until the next one arrives.
struct HeldFrame {
    std::unique_ptr<uint8_t[]> data;
    int32_t length = 0;
    int32_t pts = 0;  // in the video stream's time base
    bool key = false;
};

// Encoded AAC frames waiting for the video, oldest first: a ring of fixed
// slots made once per engine.
struct HeldAudio {
    struct Frame {
        int64_t pts = 0;  // in samples on the video's clock
        int32_t length = 0;
    };
    std::unique_ptr<uint8_t[]> bytes;  // kHeldAudioFrames slots of kAacOutCapacity
    Frame frames[kHeldAudioFrames];
    int32_t first = 0;
    int32_t count = 0;
    bool overflowed = false;  // logged once
};

}  // namespace torvane

// Who may touch what. "Init" is the host's thread in torvane_init; "release"
// is torvane_release, which runs once every producer has left the engine and
// the sender has ended. "Video" and "audio" are the threads inside
// torvane_push_video and torvane_push_audio(_at); "sender" is the live
// sender thread. Atomics are read from any of these.
struct TorvaneEngine {
    // Set by init, read-only afterwards.
    uint8_t live = 0;
    char path[TORVANE_PATH_MAX + 1] = {};
    int32_t width = 0;
    int32_t height = 0;
    int32_t video_bitrate = 0;
    int32_t fps = 0;
    int32_t audio_bitrate = 0;
    int32_t sample_rate = 0;
    int32_t channels = 0;

    // Live mode (engine/torvane_rtmp.cpp). rtmp owns the connection and is
    // used by the sender thread (and by init and release). It is replaced
    // only while connected is 0 and no producer is inside the engine.
    torvane::RtmpPtr rtmp;
    // rtmp->m_stream_id as the connection was opened, for the producers'
    // packets: librtmp rewrites the field when a failed write closes the
    // connection on the sender thread.
    std::atomic<int32_t> stream_id{0};
    char url[TORVANE_URL_MAX + 1] = {};  // init
    // librtmp's working copy of url: RTMP_SetupURL cuts it apart in place, so
    // it is refreshed from url for every connection. Sender (and init).
    char rtmp_url[TORVANE_URL_MAX + 1] = {};
    std::unique_ptr<torvane::PacketQueue> queue;  // its own lock
    std::atomic<uint8_t> published_notified{0};
    std::atomic<uint8_t> connected{0};
    // Set by torvane_resume and release, cleared by the sender; changes are
    // signalled on wake under wake_lock.
    std::atomic<uint8_t> resume{0};

    // Set once by release, before it waits.
    std::atomic<uint8_t> stop{0};
    // Set by the sender as its last action, signalled on wake.
    std::atomic<uint8_t> sender_done{0};
    pthread_t sender{};  // init
    std::atomic<uint8_t> video_busy{0};
    // The sender sleeps on wake (under wake_lock) until a packet, resume or
    // stop arrives, or its next pass is due; a connection attempt's watchdog
    // waits on it for the stop (engine/ConnectAttempt.h).
    std::mutex wake_lock;
    std::condition_variable wake;

    // Audio: the audio thread's while it is inside the engine (live: the
    // sender also resets the header flag while producers drop, when it
    // reconnects); buffers made by init, freed by release.
    std::unique_ptr<TorvaneAac, torvane::AacCloser> aac;
    uint8_t asc[TORVANE_ASC_MAX] = {};  // init
    int32_t asc_len = 0;                // init
    std::unique_ptr<uint8_t[]> pcm;
    int32_t pcm_cap = 0;
    int32_t pcm_fill = 0;
    std::unique_ptr<uint8_t[]> aac_out;
    uint8_t aac_header_sent = 0;
    std::atomic<uint8_t> audio_busy{0};

    // Local mode MP4 (engine/torvane_mp4.cpp). mux and the streams are made
    // by init and closed by release; every write into mux holds mux_lock.
    torvane::OutputContextPtr mux;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    uint8_t mux_open = 0;  // init, release
    std::mutex mux_lock;
    std::atomic<int32_t> frames_written{0};
    torvane::HeldFrame held;  // video
    // Where each packet lies in the file; made by init, ended by release.
    // Its records are added under mux_lock; it runs its own flushing thread.
    std::unique_ptr<torvane::Journal> journal;
    torvane::PacketPtr video_packet;  // video
    torvane::PacketPtr audio_packet;  // audio
    // The video's clock as the audio sees it, in ms: the first and the latest
    // video unit's time (kNoVideoTime until the first). Written by video.
    std::atomic<int64_t> first_video_ms{torvane::kNoVideoTime};
    std::atomic<int64_t> last_video_ms{torvane::kNoVideoTime};
    // Audio times of the MP4 (audio thread; release): the track runs on the
    // video's clock, which starts at init (clock_origin), in samples. The
    // next sample to be staged sits at audio_next (kNoAudioOrigin before the
    // first block); AAC frame k starts at k * audio_frame_samples -
    // audio_delay.
    std::chrono::steady_clock::time_point clock_origin;  // init
    int64_t audio_next = torvane::kNoAudioOrigin;
    int32_t audio_delay = 0;  // init
    int32_t audio_frame_samples = 0;
    int64_t audio_frames = 0;
    // AAC frames encoded but not yet written: the video has not reached them.
    torvane::HeldAudio held_audio;
    // The host's pauses, in samples on the audio's clock; its own lock.
    torvane::AudioPauses pauses;

    std::atomic<int32_t> video_count{0};
    // Live video state: the video thread's (the sender resets await_key and
    // the saved parameters only while producers drop).
    uint8_t saved_params[torvane::kSavedParamsCapacity] = {};
    int32_t saved_params_len = 0;
    uint8_t await_key = 0;
    int32_t audio_ts = 0;   // audio
    int32_t audio_dur = 0;  // audio
    std::atomic<TorvaneCallback> callback{nullptr};
    int32_t video_ts = 0;  // video
};

namespace torvane {
// The current engine or nullptr. For engine/ and its tests.
TorvaneEngine* current_engine();

// Wakes whoever waits on the engine's wake (the sender, release). Any thread.
inline void signal(TorvaneEngine* e) {
    { std::lock_guard lock(e->wake_lock); }
    e->wake.notify_all();
}

// Waits on the engine's wake until done() holds or `limit` has passed;
// returns done(). Any thread.
template <class Done>
bool wait_for(TorvaneEngine* e, std::chrono::milliseconds limit, Done done) {
    std::unique_lock lock(e->wake_lock);
    return e->wake.wait_for(lock, limit, done);
}

// Waits on the engine's wake until done() holds. Any thread.
template <class Done>
void wait_until(TorvaneEngine* e, Done done) {
    std::unique_lock lock(e->wake_lock);
    e->wake.wait(lock, done);
}
}  // namespace torvane
