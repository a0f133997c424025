#include "torvane.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "TorvaneEngine.h"
#include "torvane_log.h"
#include "torvane_mp4.h"
#include "torvane_rtmp.h"

namespace {

std::atomic<TorvaneEngine*> g_engine{nullptr};
// Callers inside an entry point that reads g_engine; release waits for them
// before it frees the engine, so a late push never touches freed memory.
std::atomic<int> g_callers{0};
// Serialises init and release.
std::mutex g_lifecycle;

constexpr int32_t kStageThreshold = 8192;

struct CallerScope {
    CallerScope() { g_callers.fetch_add(1); }
    ~CallerScope() { g_callers.fetch_sub(1); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;
};

// Clears a busy flag when the entry point returns.
struct BusyScope {
    explicit BusyScope(std::atomic<uint8_t>& flag) : flag_(flag) { flag_.store(1); }
    ~BusyScope() { flag_.store(0); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    std::atomic<uint8_t>& flag_;
};

void sleep_poll() {
    usleep(10000);
}

void release_locked() {
    TorvaneEngine* e = g_engine.load();
    if (!e) return;
    e->stop.store(1);
    e->resume.store(1);
    while (!e->sender_done.load() || e->video_busy.load() || e->audio_busy.load()) sleep_poll();
    g_engine.store(nullptr);
    while (g_callers.load() != 0) sleep_poll();

    if (e->live) {
        torvane_disconnect(e);
        e->queue.reset();
    }
    e->pcm.reset();
    e->aac_out.reset();
    e->aac.reset();
    if (e->mux_open) torvane::mp4_close(e);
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

extern "C" int32_t torvane_init(int32_t width, int32_t height, int32_t video_bitrate, int32_t fps,
                                int32_t audio_bitrate, int32_t sample_rate, int32_t channels,
                                const char* url, const char* path) {
    if (!path || std::strlen(path) > TORVANE_PATH_MAX) return TORVANE_ERR_ARGUMENT;
    if (url && std::strlen(url) > TORVANE_URL_MAX) return TORVANE_ERR_ARGUMENT;

    std::lock_guard lifecycle(g_lifecycle);
    release_locked();

    auto* e = new (std::nothrow) TorvaneEngine;
    if (!e) return TORVANE_ERR_AAC;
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
        if (!e->queue) return TORVANE_ERR_CONNECT;
        e->published_notified.store(0);
        e->connected.store(0);
        if (torvane_connect(e) != 0) return TORVANE_ERR_CONNECT;
    } else {
        e->live = 0;
        e->sender_done.store(1);
    }

    const AacEncoderConfig config = {sample_rate, 16, channels, audio_bitrate, 0, 1};
    e->aac.reset(torvane_aac_open(&config, e->asc, &e->asc_len));
    e->pcm.reset(new (std::nothrow) uint8_t[torvane::kPcmCapacity]);
    e->pcm_cap = torvane::kPcmCapacity;
    e->aac_out.reset(new (std::nothrow) uint8_t[torvane::kAacOutCapacity]);
    if (!e->aac || !e->pcm || !e->aac_out) return TORVANE_ERR_AAC;

    if (e->live) {
        e->connected.store(1);
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return TORVANE_ERR_CONNECT;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        const int rc = pthread_create(&e->sender, &attr, torvane_sender_main, e);
        pthread_attr_destroy(&attr);
        if (rc != 0) return TORVANE_ERR_CONNECT;  // the owner closes the connection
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
    BusyScope busy(e->video_busy);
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

extern "C" int32_t torvane_push_audio(const uint8_t* data, uint32_t length) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e || !data) return TORVANE_ERR_ARGUMENT;
    if (e->stop.load() || length == 0 || e->video_count.load() == 0) return TORVANE_OK;
    BusyScope busy(e->audio_busy);
    if (e->stop.load()) return TORVANE_OK;
    if (!e->live)
        torvane::mp4_set_audio_origin(e,
                                      static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)));

    const uint8_t* input = data;
    size_t remaining = length;
    do {
        if (remaining > 0) {
            const size_t take = std::min(remaining, static_cast<size_t>(e->pcm_cap - e->pcm_fill));
            std::memcpy(e->pcm.get() + e->pcm_fill, input, take);
            e->pcm_fill += static_cast<int32_t>(take);
            input += take;
            remaining -= take;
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
            e->audio_frame_samples = consumed / (e->channels * 2);
            deliver_aac(e, e->aac_out.get(), out_size);
        }
    } while (e->pcm_fill >= kStageThreshold || remaining > 0);
    return TORVANE_OK;
}

extern "C" int32_t torvane_resume(void) {
    CallerScope scope;
    TorvaneEngine* e = g_engine.load();
    if (!e) return TORVANE_ERR_ARGUMENT;
    e->resume.store(1);
    return TORVANE_OK;
}

extern "C" void torvane_release(void) {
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
        case TORVANE_ERR_CONNECT:
            return "the live connection could not be opened";
        case TORVANE_ERR_AAC:
            return "the AAC encoder could not be opened";
        case TORVANE_ERR_MUXER:
            return "the MP4 file could not be prepared";
        default:
            return "MP4 write error";
    }
}
