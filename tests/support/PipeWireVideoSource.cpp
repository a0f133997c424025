/*
 * Publishes a PipeWire video source that fills every frame with one solid colour, over a
 * connection the caller passes in as a descriptor. The constructor builds a thread loop, context,
 * core and stream, then offers one BGRx format at the given size and 30/1. It waits up to 20 s for
 * the stream to reach paused or streaming, or to fail. The stream drives itself: a 33 ms timer on
 * the loop triggers a frame, and onProcess paints the current colour, which setColour may change
 * from another thread. In DmaBuf mode the source allocates each buffer as a mapped memfd in
 * onAddBuffer and releases it in onRemoveBuffer.
 */
#include "PipeWireVideoSource.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace trevalo::test {

// Everything the loop thread's callbacks reach through their data pointer.
struct PipeWireVideoSource::State {
    int width = 0;
    int height = 0;
    Buffers buffers = Buffers::MemFd;
    // Atomic because setColour writes it on the caller's thread while onProcess reads it on the
    // loop thread.
    std::atomic<uint32_t> colour{0xff0000ff};  // 0xAARRGGBB
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    spa_hook listener{};

    // Guarded by mutex: the node once the stream is set up, or a failure.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::string failed;

    ~State() {
        // The loop is stopped first so no callback runs while the stream, core and context are
        // destroyed; each one is checked because the constructor may have returned early.
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    int stride() const { return width * 4; }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* s = static_cast<State*>(data);
        {
            std::lock_guard lock(s->mutex);
            // A null error message still gives a non-empty failure, which the constructor's wait
            // condition needs.
            if (state == PW_STREAM_STATE_ERROR) s->failed = error ? error : "stream error";
            if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
                s->ready = true;
        }
        // Notified after the lock is released, so the waiting constructor can take it at once.
        s->changed.notify_all();
    }

    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<State*>(data);
        // Only a negotiated format is answered; a cleared (null) format asks for nothing.
        if (id != SPA_PARAM_Format || !param) return;
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1];
        // Asks for 2 to 8 buffers (4 preferred) of one block each, each holding a whole frame;
        // e.g. 640x480 gives stride 2560 and size 1,228,800 bytes. The data type is offered as a
        // single-bit flag set, DmaBuf or MemFd according to the chosen mode.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(s->stride() * s->height), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(s->stride()), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(
                1 << (s->buffers == Buffers::DmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd))));
        pw_stream_update_params(s->stream, params, 1);
    }

    // Makes a DMA-BUF buffer (the source allocates them): a memfd, mapped
    // here for writing.
    static void onAddBuffer(void* data, pw_buffer* b) {
        auto* s = static_cast<State*>(data);
        spa_data& d = b->buffer->datas[0];
        // At this point d.type is the mask of types the peer accepts; nothing is allocated unless
        // DmaBuf is in it, and a failed allocation leaves the buffer as it came.
        if (s->buffers != Buffers::DmaBuf || !(d.type & (1u << SPA_DATA_DmaBuf))) return;
        const size_t bytes = static_cast<size_t>(s->stride()) * s->height;
        // MFD_CLOEXEC keeps the descriptor from passing into programs started with exec.
        const int fd = memfd_create("trevalo-test-dmabuf", MFD_CLOEXEC);
        if (fd < 0) return;
        void* map = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                        ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
        if (map == MAP_FAILED) {
            close(fd);
            return;
        }
        // From here the buffer is a concrete DmaBuf whose memory is already mapped, so onProcess
        // can write through d.data.
        d.type = SPA_DATA_DmaBuf;
        d.flags = SPA_DATA_FLAG_READWRITE;
        d.fd = fd;
        d.mapoffset = 0;
        d.maxsize = static_cast<uint32_t>(bytes);
        d.data = map;
    }

    static void onRemoveBuffer(void*, pw_buffer* b) {
        spa_data& d = b->buffer->datas[0];
        // Only buffers set up by onAddBuffer have the DmaBuf type with a mapping; other buffers
        // are left alone.
        if (d.type != SPA_DATA_DmaBuf || !d.data) return;
        munmap(d.data, d.maxsize);
        close(static_cast<int>(d.fd));
        d.data = nullptr;
    }

    static void onProcess(void* data) {
        auto* s = static_cast<State*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        const uint32_t bytes = static_cast<uint32_t>(s->stride() * s->height);
        // A buffer without memory, or one smaller than a frame, is queued back unpainted.
        if (d.data && d.maxsize >= bytes) {
            const uint32_t c = s->colour.load();
            // Colour is 0xAARRGGBB and BGRx stores blue first; e.g. 0xff0000ff gives bytes ff 00
            // 00 ff, a blue pixel, with the x byte set to ff.
            const uint8_t pixel[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0xff};
            auto* out = static_cast<uint8_t*>(d.data);
            for (int i = 0; i < s->width * s->height; ++i) std::memcpy(out + i * 4, pixel, 4);
            d.chunk->offset = 0;
            d.chunk->size = bytes;
            d.chunk->stride = s->stride();
        }
        pw_stream_queue_buffer(s->stream, b);
    }

    static void onTimer(void* data, uint64_t) {
        auto* s = static_cast<State*>(data);
        // The stream is connected as driver, so process runs when triggered here, once per timer
        // tick.
        pw_stream_trigger_process(s->stream);
    }

    static constexpr pw_stream_events kEvents = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = onState,
        .param_changed = onParam,
        .add_buffer = onAddBuffer,
        .remove_buffer = onRemoveBuffer,
        .process = onProcess,
    };
};

PipeWireVideoSource::PipeWireVideoSource(int remoteFd, int width, int height, Buffers buffers,
                                         std::optional<uint64_t> modifier)
    : state_(std::make_unique<State>()) {
    pw_init(nullptr, nullptr);
    State& s = *state_;
    s.width = width;
    s.height = height;
    s.buffers = buffers;
    s.loop = pw_thread_loop_new("test-source", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    // While the thread loop runs, calls from another thread must hold its lock, so setup happens
    // between lock and unlock.
    pw_thread_loop_start(s.loop);
    pw_thread_loop_lock(s.loop);
    // A failure here leaves stream null; State's destructor still stops and destroys the loop and
    // the context.
    s.core = pw_context_connect_fd(s.context, remoteFd, nullptr, 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        error_ = "cannot connect the test source to PipeWire";
        return;
    }
    s.stream = pw_stream_new(s.core, "trevalo-test-screen",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &State::kEvents, &s);
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{30, 1};
    spa_pod_frame format;
    // One EnumFormat object: raw BGRx video at the given size and 30/1 frames per second, with the
    // DMA-BUF modifier added only when one is given.
    spa_pod_builder_push_object(&b, &format, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    if (modifier)
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_modifier,
                            SPA_POD_Long(static_cast<int64_t>(*modifier)), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &format))};
    // With DmaBuf the stream allocates its own buffers, which is what lets onAddBuffer fill them.
    const auto own = buffers == Buffers::DmaBuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : 0;
    pw_stream_connect(
        s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | own),
        params, 1);
    pw_loop* loop = pw_thread_loop_get_loop(s.loop);
    s.timer = pw_loop_add_timer(loop, State::onTimer, &s);
    timespec value{0, 33'000'000};
    // First expiry after 33 ms and then every 33 ms, about 30 frames per second to match the
    // offered rate; false makes the time relative.
    pw_loop_update_timer(loop, s.timer, &value, &value, false);
    pw_thread_loop_unlock(s.loop);

    // The wait runs without the loop lock, since onState runs on the loop thread, which holds that
    // lock while dispatching.
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return s.ready || !s.failed.empty(); }) ||
        !s.failed.empty()) {
        error_ = "the test source did not start: " + s.failed;
        return;
    }
    lock.unlock();
    pw_thread_loop_lock(s.loop);
    // The node id is read under the loop lock, like the other stream calls.
    node_ = pw_stream_get_node_id(s.stream);
    pw_thread_loop_unlock(s.loop);
}

PipeWireVideoSource::~PipeWireVideoSource() = default;

void PipeWireVideoSource::setColour(uint8_t r, uint8_t g, uint8_t b) {
    // Alpha is fixed at ff, and onProcess writes its own fourth byte anyway, so only r, g and b
    // reach the frame; e.g. (0, 255, 0) gives 0xff00ff00.
    state_->colour = 0xff000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace trevalo::test
