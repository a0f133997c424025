#include "torvane.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "ConnectAttempt.h"
#include "TorvaneEngine.h"
#include "torvane_error.h"
#include "torvane_log.h"
#include "torvane_mp4.h"
#include "torvane_rtmp.h"

namespace {

std::atomic<TorvaneEngine*> g_engine{nullptr};
// Callers inside an entry point that reads g_engine; release waits on
// g_idle until none is left before it frees the engine, so a late push never
// touches freed memory. Guarded by g_callers_lock.
std::mutex g_callers_lock;
std::condition_variable g_idle;
int g_callers = 0;
// Serialises init and release.
std::mutex g_lifecycle;

constexpr int32_t kStageThreshold = 8192;

struct CallerScope {
    CallerScope() {
        std::lock_guard lock(g_callers_lock);
        ++g_callers;
    }
    ~CallerScope() {
        std::lock_guard lock(g_callers_lock);
        if (--g_callers == 0) g_idle.notify_all();
    }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;
};

// Marks a producer inside the engine until the entry point returns; a live
// sender that reconnects waits for the producers to leave.
struct BusyScope {
    BusyScope(TorvaneEngine* e, std::atomic<uint8_t>& flag) : e_(e), flag_(flag) { flag_.store(1); }
    ~BusyScope() {
        flag_.store(0);
        if (e_->live) torvane::signal(e_);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    TorvaneEngine* e_;
    std::atomic<uint8_t>& flag_;
};

void pad_to_picture_end(TorvaneEngine* e);

void release_locked() {
    TorvaneEngine* e = g_engine.load();
    if (!e) return;
    e->stop.store(1);
    e->resume.store(1);
    torvane::signal(e);
    torvane::wait_until(e, [e] { return e->sender_done.load() != 0; });
    g_engine.store(nullptr);
    {
        std::unique_lock lock(g_callers_lock);
        g_idle.wait(lock, [] { return g_callers == 0; });
    }

    if (e->live) {
        torvane_disconnect(e);
        e->queue.reset();
    }
    if (e->mux_open) {
        pad_to_picture_end(e);
        torvane::mp4_close(e);
    }
    e->pcm.reset();
    e->aac_out.reset();
    e->aac.reset();
    delete e;
}

// Hands one AAC frame to the output of the current mode.
void deliver_aac(TorvaneEngine* e, const uint8_t* frame, int32_t length) {
    if (e->live) {
        torvane_live_audio(e, frame, length);
    } else {
        torvane::mp4_write_audio(e, frame, length);
    }
}

}  // namespace

TorvaneEngine* torvane::current_engine() {
    return g_engine.load();
}

namespace {

// An interrupt stays in force until torvane_init or torvane_release returns.
struct InterruptScope {
    InterruptScope() = default;
    ~InterruptScope() { torvane::clear_interrupt(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

int32_t refuse(int32_t status, const char* why) {
    torvane::set_last_error("%s", why);
    return status;
}

// The sizes, rates and channels: the MP4 muxer never returns from a frame
// rate of 0; AAC takes these rates and channel counts only. Returns true, or
// false with the last error set.
bool check_format(int32_t width, int32_t height, int32_t video_bitrate, int32_t fps,
                  int32_t sample_rate, int32_t channels) {
    const auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    if (!within(width, 1, TORVANE_SIZE_MAX) || !within(height, 1, TORVANE_SIZE_MAX)) {
        torvane::set_last_error("the picture size %dx%d is not within 1 to %d", width, height,
                                TORVANE_SIZE_MAX);
    } else if (!within(fps, 1, TORVANE_FPS_MAX)) {
        torvane::set_last_error("the frame rate %d is not within 1 to %d", fps, TORVANE_FPS_MAX);
    } else if (video_bitrate < 0) {
        torvane::set_last_error("the video bit rate %d is negative", video_bitrate);
    } else if (!within(sample_rate, 8000, 96000)) {
        torvane::set_last_error("the sample rate %d is not within 8000 to 96000", sample_rate);
    } else if (!within(channels, 1, 2)) {
        torvane::set_last_error("the channel count %d is not 1 or 2", channels);
    } else {
        return true;
    }
    return false;
}

}  // namespace

extern "C" int32_t torvane_init(int32_t width, int32_t height, int32_t video_bitrate, int32_t fps,
                                int32_t audio_bitrate, int32_t sample_rate, int32_t channels,
                                const char* url, const char* path) {
    const InterruptScope interrupt_scope;
    torvane::clear_last_error();
    if (!path) return refuse(TORVANE_ERR_ARGUMENT, "no output path was given");
    if (std::strlen(path) > TORVANE_PATH_MAX) {
        torvane::set_last_error("the output path is longer than %d bytes", TORVANE_PATH_MAX);
        return TORVANE_ERR_ARGUMENT;
    }
    if (url && std::strlen(url) > TORVANE_URL_MAX) {
        torvane::set_last_error("the URL is longer than %d bytes", TORVANE_URL_MAX);
        return TORVANE_ERR_ARGUMENT;
    }
    if (!check_format(width, height, video_bitrate, fps, sample_rate, channels)) {
        return TORVANE_ERR_FORMAT;
    }

    std::lock_guard lifecycle(g_lifecycle);
    release_locked();

    auto* e = new (std::nothrow) TorvaneEngine;
    if (!e) return refuse(TORVANE_ERR_AAC, "out of memory for the engine");
    std::unique_ptr<TorvaneEngine> owner(e);
    std::strcpy(e->path, path);
    e->width = width;
    e->height = height;
    e->video_bitrate = video_bitrate;
    e->fps = fps;
    e->audio_bitrate = audio_bitrate;
    e->sample_rate = sample_rate;
    e->channels = channels;

    if (url) {
        std::strcpy(e->url, url);
        e->live = 1;
        e->queue.reset(new (std::nothrow) torvane::PacketQueue);
        if (!e->queue) return refuse(TORVANE_ERR_CONNECT, "out of memory for the packet queue");
        e->published_notified.store(0);
        e->connected.store(0);
        const int32_t rc = torvane_connect(e);
        if (rc == TORVANE_CONNECT_INTERRUPTED) return TORVANE_ERR_INTERRUPTED;
        if (rc != TORVANE_OK) return TORVANE_ERR_CONNECT;
    } else {
        e->live = 0;
        e->sender_done.store(1);
    }

    const AacEncoderConfig config = {sample_rate, 16, channels, audio_bitrate, 0, 1};
    e->aac.reset(torvane_aac_open(&config, e->asc, &e->asc_len));
    e->pcm.reset(new (std::nothrow) uint8_t[torvane::kPcmCapacity]);
    e->pcm_cap = torvane::kPcmCapacity;
    e->aac_out.reset(new (std::nothrow) uint8_t[torvane::kAacOutCapacity]);
    if (!e->aac) {
        torvane::set_last_error(
            "the AAC encoder could not be opened for %d Hz, %d channels, %d bit/s", sample_rate,
            channels, audio_bitrate);
        return TORVANE_ERR_AAC;
    }
    if (!e->pcm || !e->aac_out) {
        return refuse(TORVANE_ERR_AAC, "out of memory for the audio buffers");
    }

    if (e->live) {
        e->connected.store(1);
        pthread_attr_t attr;
        int rc = pthread_attr_init(&attr);
        if (rc == 0) {
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            rc = pthread_create(&e->sender, &attr, torvane_sender_main, e);
            pthread_attr_destroy(&attr);
        }
        if (rc != 0) {
            // The owner closes the connection.
            torvane::set_last_error("the sender thread could not be started: %s",
                                    torvane::system_error_text(rc));
            return TORVANE_ERR_CONNECT;
        }
        g_engine.store(owner.release());
        return TORVANE_OK;
    }
    if (torvane::mp4_open(e) != 0) {
        torvane_log("PrepareMp4Muxer failed");
        return TORVANE_ERR_MUXER;
    }
    g_engine.store(owner.release());
    return TORVANE_OK;
}

extern "C" int32_t torvane_set_callback(TorvaneCallback callback) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e) return TORVANE_ERR_ARGUMENT;
    e->callback.store(callback);
    return TORVANE_OK;
}

extern "C" int32_t torvane_push_video(const uint8_t* data, int32_t length, uint32_t timestamp) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e || !data) return TORVANE_ERR_ARGUMENT;
    BusyScope busy(e, e->video_busy);
    e->video_ts = static_cast<int32_t>(timestamp);
    if (e->stop.load()) return TORVANE_OK;
    if (e->live) {
        // Units that arrive while the connection is lost are dropped.
        if (!e->connected.load()) return TORVANE_OK;
        return torvane_live_video(e, data, length, timestamp);
    }
    const int rc = torvane::mp4_write_video(e, data, length);
    e->video_count.fetch_add(1);
    return rc;
}

namespace {

// Stages `length` bytes of PCM (data == nullptr: silence) and encodes every
// whole frame, handing each AAC frame to the output of the current mode.
// Returns 0 or the AAC encoder's code; staged bytes stay staged then.
int32_t stage_and_encode(TorvaneEngine* e, const uint8_t* data, size_t length) {
    const int32_t frame_bytes = e->channels * 2;
    do {
        if (length > 0) {
            const size_t take = std::min(length, static_cast<size_t>(e->pcm_cap - e->pcm_fill));
            uint8_t* to = e->pcm.get() + e->pcm_fill;
            if (data) {
                std::memcpy(to, data, take);
                data += take;
            } else {
                std::memset(to, 0, take);
            }
            e->pcm_fill += static_cast<int32_t>(take);
            length -= take;
            if (!e->live) e->audio_next += static_cast<int64_t>(take) / frame_bytes;
        }
        if (e->pcm_fill < kStageThreshold) break;

        int32_t consumed = 0;
        int32_t out_size = torvane::kAacOutCapacity;
        const int32_t rc = torvane_aac_encode(e->aac.get(), e->pcm.get(), e->pcm_fill, &consumed,
                                              e->aac_out.get(), &out_size);
        if (rc != 0) return rc;
        consumed = std::min(consumed, e->pcm_fill);
        e->pcm_fill -= consumed;
        std::memmove(e->pcm.get(), e->pcm.get() + consumed, static_cast<size_t>(e->pcm_fill));
        if (out_size >= 1) {
            e->audio_ts += e->audio_dur;
            e->audio_dur = consumed * 1000 / (e->sample_rate * e->channels * 2);
            e->audio_frame_samples = consumed / frame_bytes;
            deliver_aac(e, e->aac_out.get(), out_size);
        }
    } while (e->pcm_fill >= kStageThreshold || length > 0);
    return TORVANE_OK;
}

// Local mode, at release: silence from where the sound ends to the last
// video unit's time, and past it by what the encoder holds back, so that the
// track reaches the end of the picture and the encoder gives out the sound it
// still holds. Only a short stretch is filled: sound that ended long before
// was cut off by the host, which fills a missing microphone itself.
void pad_to_picture_end(TorvaneEngine* e) {
    constexpr int64_t kLongestPadMs = 10000;
    const int64_t end = e->last_video_ms.load();
    if (e->audio_next == torvane::kNoAudioOrigin || end == torvane::kNoVideoTime) return;
    const int64_t frame_bytes = e->channels * 2;
    const int64_t target =
        end * e->sample_rate / 1000 + e->audio_delay + kStageThreshold / frame_bytes;
    const int64_t missing = target - e->audio_next;
    if (missing <= 0 || missing > kLongestPadMs * e->sample_rate / 1000) return;
    stage_and_encode(e, nullptr, static_cast<size_t>(missing * frame_bytes));
}

// Local mode: places the block, which starts at sample `start` of the
// video's clock, on that clock (silence before it, or its overlap with what
// was taken cut off), then stages it. A block without timestamp (timed ==
// false) only places the first block.
int32_t push_local_audio(TorvaneEngine* e, const uint8_t* data, uint32_t length, int64_t start,
                         bool timed) {
    const int64_t frame_bytes = e->channels * 2;
    const int64_t shift = torvane::mp4_place_audio(e, start, length / frame_bytes, timed);
    size_t skip = 0;
    if (shift > 0) {
        const int32_t rc = stage_and_encode(e, nullptr, static_cast<size_t>(shift * frame_bytes));
        if (rc != 0) return rc;
    } else if (shift < 0) {
        skip = static_cast<size_t>(std::min<int64_t>(-shift * frame_bytes, length));
    }
    return stage_and_encode(e, data + skip, length - skip);
}

int32_t push_audio(const uint8_t* data, uint32_t length, int64_t timestamp, bool timed) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e || !data) return TORVANE_ERR_ARGUMENT;
    if (e->stop.load() || length == 0) return TORVANE_OK;
    // Live: nothing is sent before the first video unit.
    if (e->live && e->video_count.load() == 0) return TORVANE_OK;
    BusyScope busy(e, e->audio_busy);
    if (e->stop.load()) return TORVANE_OK;
    const int64_t frame_bytes = e->channels * 2;
    if (!timed) {
        // Taken to have been captured just before it arrived.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - e->clock_origin);
        timestamp = elapsed.count() - static_cast<int64_t>(length) * 1000 /
                                          (static_cast<int64_t>(e->sample_rate) * frame_bytes);
    }
    // What was captured during a pause is left out.
    int32_t rc = TORVANE_OK;
    e->pauses.map(timestamp * e->sample_rate / 1000, length / frame_bytes,
                  [&](int64_t skip, int64_t count, int64_t start) {
                      if (rc != TORVANE_OK) return;
                      const uint8_t* from = data + skip * frame_bytes;
                      const auto bytes = static_cast<uint32_t>(count * frame_bytes);
                      rc = e->live ? stage_and_encode(e, from, bytes)
                                   : push_local_audio(e, from, bytes, start, timed);
                  });
    return rc;
}

}  // namespace

extern "C" int32_t torvane_push_audio(const uint8_t* data, uint32_t length) {
    return push_audio(data, length, 0, false);
}

extern "C" int32_t torvane_push_audio_at(const uint8_t* data, uint32_t length, int64_t timestamp) {
    return push_audio(data, length, timestamp, true);
}

extern "C" int32_t torvane_resume(void) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e) return TORVANE_ERR_ARGUMENT;
    e->resume.store(1);
    torvane::signal(e);
    return TORVANE_OK;
}

extern "C" int32_t torvane_pause_audio(int64_t timestamp) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e) return TORVANE_ERR_ARGUMENT;
    e->pauses.open(timestamp * e->sample_rate / 1000);
    return TORVANE_OK;
}

extern "C" int32_t torvane_unpause_audio(int64_t timestamp) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e) return TORVANE_ERR_ARGUMENT;
    e->pauses.close(timestamp * e->sample_rate / 1000);
    return TORVANE_OK;
}

extern "C" void torvane_release(void) {
    const InterruptScope interrupt_scope;
    std::lock_guard lifecycle(g_lifecycle);
    release_locked();
}

extern "C" const char* torvane_status_string(int32_t status) {
    switch (status) {
        case TORVANE_OK:
            return "success";
        case TORVANE_ERR_ARGUMENT:
            return "no engine, or an argument is missing or too long";
        case TORVANE_ERR_REFUSED:
            return "the access unit was refused";
        case TORVANE_ERR_FORMAT:
            return "a picture size, frame rate, bit rate or audio format the engine cannot take";
        case TORVANE_ERR_CONNECT:
            return "the live connection could not be opened";
        case TORVANE_ERR_AAC:
            return "the AAC encoder could not be opened";
        case TORVANE_ERR_MUXER:
            return "the MP4 file could not be prepared";
        case TORVANE_ERR_INTERRUPTED:
            return "the live connection attempt was interrupted";
        default:
            return "MP4 write error";
    }
}
