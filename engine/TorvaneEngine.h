// The engine's context record. Internal to engine/: one instance exists from
// torvane_init to torvane_release.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <pthread.h>

#include <librtmp/rtmp.h>

#include "PacketQueue.h"
#include "torvane.h"
#include "torvane_aac.h"
#include "torvane_ffmpeg.h"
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

// The video frame the MP4 writer holds back until the next one arrives.
struct HeldFrame {
    std::unique_ptr<uint8_t[]> data;
    int32_t length = 0;
    int32_t pts = 0;  // in the video stream's time base
    bool key = false;
};

}  // namespace torvane

// Flags polled across threads are atomics; the rest belongs to one producer
// or to the thread that owns the engine's lifetime.
struct TorvaneEngine {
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
    char url[TORVANE_URL_MAX + 1] = {};
    // librtmp's working copy of url: RTMP_SetupURL cuts it apart in place, so
    // it is refreshed from url for every connection.
    char rtmp_url[TORVANE_URL_MAX + 1] = {};
    std::unique_ptr<torvane::PacketQueue> queue;
    std::atomic<uint8_t> published_notified{0};
    std::atomic<uint8_t> connected{0};
    std::atomic<uint8_t> resume{0};

    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> sender_done{0};
    pthread_t sender{};
    std::atomic<uint8_t> video_busy{0};

    // Audio (engine/torvane.cpp).
    std::unique_ptr<TorvaneAac, torvane::AacCloser> aac;
    uint8_t asc[TORVANE_ASC_MAX] = {};
    int32_t asc_len = 0;
    std::unique_ptr<uint8_t[]> pcm;
    int32_t pcm_cap = 0;
    int32_t pcm_fill = 0;
    std::unique_ptr<uint8_t[]> aac_out;
    uint8_t aac_header_sent = 0;
    std::atomic<uint8_t> audio_busy{0};

    // Local mode MP4 (engine/torvane_mp4.cpp).
    torvane::OutputContextPtr mux;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    uint8_t mux_open = 0;
    std::mutex mux_lock;
    std::atomic<int32_t> frames_written{0};
    torvane::HeldFrame held;
    torvane::PacketPtr video_packet;  // used by the video producer only
    torvane::PacketPtr audio_packet;  // used by the audio producer only
    // Audio times of the MP4, in samples on the video's clock (which starts at
    // torvane_init): the first staged sample's capture time, the encoder's
    // delay, and the AAC frames handed to the writer so far.
    std::chrono::steady_clock::time_point clock_origin;
    int64_t audio_origin = torvane::kNoAudioOrigin;
    int32_t audio_delay = 0;
    int32_t audio_frame_samples = 0;
    int64_t audio_frames = 0;

    std::atomic<int32_t> video_count{0};
    uint8_t saved_params[torvane::kSavedParamsCapacity] = {};
    int32_t saved_params_len = 0;
    uint8_t await_key = 0;
    int32_t audio_ts = 0;
    int32_t audio_dur = 0;
    std::atomic<TorvaneCallback> callback{nullptr};
    int32_t video_ts = 0;
};

namespace torvane {
// The current engine or nullptr. For engine/ and its tests.
TorvaneEngine* current_engine();
}  // namespace torvane
