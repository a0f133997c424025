#include "AudioInput.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Log.h"

namespace trevalo::platform {
namespace {

constexpr const char* kTag = "AudioInput";

struct MainloopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;

struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;

struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;

// A timer of the loop; freed with the loop lock held.
struct TimeEventFree {
    const pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* event) const { api->time_free(event); }
};
using TimeEventPtr = std::unique_ptr<pa_time_event, TimeEventFree>;

// Holds the loop lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

std::string contextError(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

}  // namespace

struct AudioInput::Impl {
    std::mutex control;  // serialises start and stop

    // Owned by start/stop; the loop thread uses them while they exist.
    MainloopPtr loop;
    ContextPtr context;
    StreamPtr stream;

    // Loop thread (or start/stop with the loop lock held).
    Callback callback;
    EndedCallback endedCallback;
    std::vector<uint8_t> buffer;
    size_t fill = 0;
    pa_sample_spec spec{};
    // Capture instant of the next byte taken into the buffer, and of the
    // buffer's first byte.
    pa_usec_t nextCaptured = 0;
    pa_usec_t bufferCaptured = 0;
    bool capturing = false;  // start succeeded; a failure now ends the capture
    bool ended = false;      // the capture ended on its own
    bool failed = false;     // start: connecting or opening the stream failed
    bool timedOut = false;   // start: no answer in time

    std::atomic<bool> running{false};
    mutable std::mutex errorMutex;
    std::string error;
    std::string device;  // errorMutex

    std::string where;  // the server and source, for messages

    void setError(std::string text) {
        std::lock_guard lock(errorMutex);
        error = std::move(text);
    }

    // Loop thread, lock held. While starting, makes start fail; afterwards
    // ends the capture once: logs one line and ends the loop thread.
    void fail(std::string_view why) noexcept {
        if (!capturing) {
            if (!failed) {
                try {
                    setError(std::string(why));
                } catch (...) {
                }
            }
            failed = true;
            pa_threaded_mainloop_signal(loop.get(), 0);
            return;
        }
        if (ended) return;
        ended = true;
        try {
            setError(std::string(why));
            logLine(kTag, "capture ended: " + std::string(why));
        } catch (...) {
        }
        running = false;
        if (endedCallback) {
            try {
                endedCallback(std::string(why));
            } catch (...) {
            }
        }
        // The loop thread ends after this dispatch; no callback follows.
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
        api->quit(api, 0);
    }

    // Loop thread, lock held: when the sample at the read index was captured,
    // as now less its way here. The way is what waits readable in the stream,
    // the transport, the source's buffer and, for a monitor, less the sink's
    // latency (the sound is heard that much later). The server's interpolated
    // latency follows sources that hand over seconds at once, but runs ahead
    // for a while after a source paused; it is kept within what the stream
    // holds and the most the source can hold (the latest of its reported and
    // configured latency).
    pa_usec_t readIndexCaptured(pa_stream* s, size_t readable) const {
        const pa_usec_t now = pa_rtclock_now();
        int64_t least = static_cast<int64_t>(pa_bytes_to_usec(readable, &spec));
        int64_t source = 0;
        if (const pa_timing_info* ti = pa_stream_get_timing_info(s)) {
            least += static_cast<int64_t>(ti->transport_usec) - static_cast<int64_t>(ti->sink_usec);
            source = static_cast<int64_t>(std::max(ti->source_usec, ti->configured_source_usec));
        }
        int64_t latency = least + source;
        pa_usec_t interpolated = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &interpolated, &negative) == 0) {
            const int64_t reported =
                negative ? -static_cast<int64_t>(interpolated) : static_cast<int64_t>(interpolated);
            latency = std::clamp(reported, least, least + source);
        }
        if (latency >= 0) return now - std::min<pa_usec_t>(static_cast<pa_usec_t>(latency), now);
        return now + static_cast<pa_usec_t>(-latency);
    }

    // Loop thread, lock held: copies what the stream has into the buffer,
    // handing each full buffer to the callback.
    void drain(pa_stream* s) {
        nextCaptured = readIndexCaptured(s, pa_stream_readable_size(s));
        while (!ended) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) {
                fail(where + ": reading the stream failed: " + contextError(context.get()));
                return;
            }
            if (bytes == 0) return;
            struct Drop {
                pa_stream* s;
                ~Drop() { pa_stream_drop(s); }
            } drop{s};
            consume(static_cast<const uint8_t*>(data), bytes);  // null data: a hole
        }
    }

    void consume(const uint8_t* data, size_t bytes) {
        while (bytes > 0 && !ended) {
            if (fill == 0) bufferCaptured = nextCaptured;
            const size_t take = std::min(bytes, buffer.size() - fill);
            nextCaptured += pa_bytes_to_usec(take, &spec);
            if (data) {
                std::memcpy(buffer.data() + fill, data, take);
                data += take;
            } else {
                std::memset(buffer.data() + fill, 0, take);
            }
            fill += take;
            bytes -= take;
            if (fill == buffer.size()) {
                fill = 0;
                // pa_rtclock_now() reads CLOCK_MONOTONIC, as steady_clock does.
                const Clock::time_point captured{std::chrono::microseconds(bufferCaptured)};
                callback(buffer.data(), static_cast<uint32_t>(buffer.size()), captured);
            }
        }
    }

    // C callbacks of the loop: nothing may escape them.
    static void onContextState(pa_context* c, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            pa_threaded_mainloop_signal(self->loop.get(), 0);
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            try {
                self->fail(self->where + (self->capturing ? ": connection lost: " : ": ") +
                           contextError(c));
            } catch (...) {
                self->fail("sound server connection failed");
            }
        }
    }

    static void onStreamState(pa_stream* s, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            pa_threaded_mainloop_signal(self->loop.get(), 0);
        } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            try {
                self->fail(self->where +
                           ": capture stream failed: " + contextError(self->context.get()));
            } catch (...) {
                self->fail("capture stream failed");
            }
        }
    }

    static void onRead(pa_stream* s, size_t, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        try {
            self->drain(s);
        } catch (const std::exception& e) {
            try {
                self->fail(std::string("capture callback threw: ") + e.what());
            } catch (...) {
                self->fail("capture callback threw");
            }
        } catch (...) {
            self->fail("capture callback threw");
        }
    }

    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                          void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop.get(), 0);
    }

    // Caller holds `control`. Returns with `running` set, or false with error.
    bool open(const Format& format, Callback cb, EndedCallback onEnded, const std::string& server) {
        if (!cb) return refuse("no callback given");
        if (format.sampleRate <= 0 || format.sampleRate > static_cast<int>(PA_RATE_MAX))
            return refuse("unsupported sample rate " + std::to_string(format.sampleRate));
        if (format.channels <= 0 || format.channels > static_cast<int>(PA_CHANNELS_MAX))
            return refuse("unsupported channel count " + std::to_string(format.channels));
        const uint32_t frameBytes = 2 * static_cast<uint32_t>(format.channels);
        const uint32_t bufferBytes = format.bufferBytes - format.bufferBytes % frameBytes;
        if (bufferBytes == 0) return refuse("buffer smaller than one frame");

        callback = std::move(cb);
        endedCallback = std::move(onEnded);
        spec = {PA_SAMPLE_S16LE, static_cast<uint32_t>(format.sampleRate),
                static_cast<uint8_t>(format.channels)};
        buffer.assign(bufferBytes, 0);
        fill = 0;
        capturing = ended = failed = timedOut = false;
        where = server.empty() ? "default sound server" : "sound server " + server;
        if (!format.source.empty()) where += ", source " + format.source;

        loop.reset(pa_threaded_mainloop_new());
        if (!loop) return refuse("could not create the audio loop");
        pa_threaded_mainloop_set_name(loop.get(), "trevalo-audio");
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
        context.reset(pa_context_new(api, "Trevalo"));
        if (!context) return refuse("could not create the sound server context");
        pa_context_set_state_callback(context.get(), onContextState, this);
        if (pa_context_connect(context.get(), server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return refuse(where + ": " + contextError(context.get()));
        if (pa_threaded_mainloop_start(loop.get()) < 0)
            return refuse("could not start the audio thread");

        {
            LoopLock lock(loop.get());
            const auto timeout = static_cast<pa_usec_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(format.connectTimeout)
                    .count());
            const TimeEventPtr timer(
                pa_context_rttime_new(context.get(), pa_rtclock_now() + timeout, onTimeout, this),
                TimeEventFree{api});
            while (!failed && !timedOut && pa_context_get_state(context.get()) != PA_CONTEXT_READY)
                pa_threaded_mainloop_wait(loop.get());
            if (!failed && !timedOut) openStream(bufferBytes, format);
            while (!failed && !timedOut && stream &&
                   pa_stream_get_state(stream.get()) != PA_STREAM_READY)
                pa_threaded_mainloop_wait(loop.get());
            if (timedOut && !failed) {
                setError(where + ": no answer within " +
                         std::to_string(format.connectTimeout.count()) + " ms");
                failed = true;
            }
            if (!failed) {
                const char* name = pa_stream_get_device_name(stream.get());
                {
                    std::lock_guard names(errorMutex);
                    device = name ? name : "";
                }
                capturing = true;
                running = true;
                return true;
            }
        }
        close();
        return false;
    }

    // Loop lock held.
    void openStream(uint32_t bufferBytes, const Format& format) {
        stream.reset(pa_stream_new(context.get(), format.streamName.c_str(), &spec, nullptr));
        if (!stream) {
            setError("could not create the capture stream: " + contextError(context.get()));
            failed = true;
            return;
        }
        pa_stream_set_state_callback(stream.get(), onStreamState, this);
        pa_stream_set_read_callback(stream.get(), onRead, this);
        // The server sends one buffer's worth at a time (about 100 ms).
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = bufferBytes;
        // Timing updates let every buffer be stamped with its capture time.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        const char* source = format.source.empty() ? nullptr : format.source.c_str();
        if (pa_stream_connect_record(stream.get(), source, &attr, flags) < 0) {
            setError("could not open the capture stream: " + contextError(context.get()));
            failed = true;
        }
    }

    // Caller holds `control`; not the loop thread. Tears down the loop, its
    // thread and the handles; no callback runs after it returns.
    void close(bool handOverRest = false) {
        if (loop) {
            {
                LoopLock lock(loop.get());
                if (handOverRest) handOverCaptured();
                capturing = false;
                if (stream) {
                    pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
                    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
                    if (pa_stream_get_state(stream.get()) == PA_STREAM_READY)
                        pa_stream_disconnect(stream.get());
                }
                if (context) {
                    pa_context_set_state_callback(context.get(), nullptr, nullptr);
                    pa_context_disconnect(context.get());
                }
            }
            pa_threaded_mainloop_stop(loop.get());
        }
        stream.reset();
        context.reset();
        loop.reset();
        callback = nullptr;
        endedCallback = nullptr;
        fill = 0;
        running = false;
    }

    // Loop lock held, from stop(): what the stream holds and the part of the
    // buffer filled so far go to the callback, as a last shorter buffer.
    void handOverCaptured() noexcept {
        if (!capturing || ended || !stream || pa_stream_get_state(stream.get()) != PA_STREAM_READY)
            return;
        try {
            drain(stream.get());
            if (!ended && fill > 0) {
                const Clock::time_point captured{std::chrono::microseconds(bufferCaptured)};
                const size_t bytes = fill;
                fill = 0;
                callback(buffer.data(), static_cast<uint32_t>(bytes), captured);
            }
        } catch (...) {
            // Stopping anyway: the rest is dropped.
        }
    }

    bool refuse(std::string why) {
        setError(std::move(why));
        close();
        return false;
    }
};

AudioInput::AudioInput() : impl_(std::make_unique<Impl>()) {}

AudioInput::~AudioInput() {
    stop();
}

bool AudioInput::start(const Format& format, Callback callback, const std::string& server,
                       EndedCallback ended) {
    std::lock_guard lock(impl_->control);
    impl_->close();
    impl_->setError({});
    return impl_->open(format, std::move(callback), std::move(ended), server);
}

void AudioInput::stop() {
    std::lock_guard lock(impl_->control);
    impl_->close(true);
}

bool AudioInput::running() const {
    return impl_->running;
}

std::string AudioInput::error() const {
    std::lock_guard lock(impl_->errorMutex);
    return impl_->error;
}

std::string AudioInput::device() const {
    std::lock_guard lock(impl_->errorMutex);
    return impl_->device;
}

}  // namespace trevalo::platform
