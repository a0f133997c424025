/*
 * Reads a screen cast from a PipeWire node and hands out its latest frame, scaled into a caller's
 * picture. open() starts a PipeWire thread loop, connects, offers the raw formats in kFormats and
 * blocks up to five seconds for the first frame. The Impl callbacks then run on the loop's thread:
 * onParamChanged records the format, onAddBuffer maps DMA-BUF buffers and onProcess copies each
 * frame into latest under mutex. The user's thread reads latest under the same mutex in
 * captureInto(). end() records the first reason the stream stopped, which refresh() and
 * captureInto() then report.
 */
#include "PipeWireCapture.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "ChangedRows.h"
#include "Letterbox.h"
#include "Log.h"
#include "ScreenScaler.h"
#include "ffmpeg_handles.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace trevalo::platform {
namespace {

constexpr const char* kTag = "PipeWireCapture";

// Bounds each side both in the size range offered to PipeWire and in the sizes keep() and
// captureInto() accept.
constexpr int kMaxSide = 16384;
// A bound against a stream that never starts, not a timing check.
constexpr auto kFirstFrameLimit = std::chrono::seconds(5);
// Slack past the kept frame for libswscale's vector reads.
constexpr size_t kFrameSlack = 64;

// The raw video formats asked for, with the libswscale format of the same
// bytes; alpha is ignored, a screen has none.
struct VideoFormat {
    spa_video_format spa;
    AVPixelFormat av;
    int bytesPerPixel;
};
// Each 4-byte layout with and without alpha maps to the same libswscale format, since the fourth
// byte is ignored either way; the first entry is also the default offered in open().
constexpr VideoFormat kFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0, 4}, {SPA_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGR0, 4},
    {SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0, 4}, {SPA_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGB0, 4},
    {SPA_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB, 4}, {SPA_VIDEO_FORMAT_ARGB, AV_PIX_FMT_0RGB, 4},
    {SPA_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR, 4}, {SPA_VIDEO_FORMAT_ABGR, AV_PIX_FMT_0BGR, 4},
    {SPA_VIDEO_FORMAT_RGB, AV_PIX_FMT_RGB24, 3}, {SPA_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24, 3},
};

// Linear search; an unlisted format gives nullptr, which leaves negotiated null so keep() drops
// every frame.
const VideoFormat* findFormat(uint32_t spa) {
    for (const VideoFormat& f : kFormats) {
        if (f.spa == spa) return &f;
    }
    return nullptr;
}

// Buffer layouts, as drm_fourcc.h names them: rows one after the other,
// and the driver's implicit choice (taken as rows too).
constexpr uint64_t kModifierLinear = 0;
constexpr uint64_t kModifierInvalid = 0x00ffffffffffffffULL;
// Prefix of every DMA-BUF failure reason passed to end().
constexpr const char* kDmaBufUnreadable = "the screen cast's DMA-BUF buffers cannot be read: ";

// A DMA-BUF buffer of the stream, readable from pixels: mapped here, or by
// the stream when it did (base is then MAP_FAILED).
struct DmaBufMapping {
    int fd = -1;
    // MAP_FAILED means there is nothing to unmap: the destructor calls munmap only for a mapping
    // made by onAddBuffer itself.
    void* base = MAP_FAILED;
    size_t length = 0;
    const uint8_t* pixels = nullptr;
    bool syncs = true;  // false once the fd refused the sync ioctl

    DmaBufMapping() = default;
    DmaBufMapping(const DmaBufMapping&) = delete;
    DmaBufMapping& operator=(const DmaBufMapping&) = delete;
    ~DmaBufMapping() {
        if (base != MAP_FAILED) munmap(base, length);
    }

    // Starts or ends a read by the CPU (DMA_BUF_SYNC_START or _END); false
    // when the fd takes no sync, as a memfd does (ENOTTY).
    bool sync(uint64_t when) noexcept {
        if (!syncs) return false;
        // READ only, because the CPU only copies out of these buffers.
        dma_buf_sync s{when | DMA_BUF_SYNC_READ};
        int r;
        // Retries while interrupted or told to try again; any other error returns false.
        do {
            r = ioctl(fd, DMA_BUF_IOCTL_SYNC, &s);
        } while (r < 0 && (errno == EINTR || errno == EAGAIN));
        // ENOTTY marks an fd that takes no sync, so later calls return false without the ioctl.
        if (r < 0 && errno == ENOTTY) syncs = false;
        return r == 0;
    }
};

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// pw_init runs once per process, however many captures are opened and from whatever thread.
void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct PipeWireCapture::Impl {
    // The loop's thread runs every callback below; the objects are made and
    // destroyed with the loop locked.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;  // tells when the node goes
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    // The screen cast's node id; onGlobalRemove ends the capture when this id leaves the registry.
    uint32_t node = 0;

    // The negotiated format. PipeWire thread.
    const VideoFormat* negotiated = nullptr;
    int negotiatedWidth = 0;
    int negotiatedHeight = 0;
    // The stream's DMA-BUF buffers, each also its pw_buffer's user_data.
    // PipeWire thread.
    std::vector<std::unique_ptr<DmaBufMapping>> mappings;

    // The latest frame, written on the PipeWire thread and read by the
    // capture's user; guarded by mutex.
    mutable std::mutex mutex;
    std::condition_variable arrived;
    // Sized for the packed rows plus kFrameSlack; it grows when a larger frame comes and never
    // shrinks.
    std::vector<uint8_t> latest;  // rows of latestStride bytes
    const VideoFormat* latestFormat = nullptr;
    int latestWidth = 0;
    int latestHeight = 0;
    int latestStride = 0;
    // Counts the frames kept; open() waits for it to leave zero.
    uint64_t frames = 0;
    std::string ended;  // why the stream ended; empty while it runs

    // Thread of the capture's user.
    int referenceWidth = 0;
    int referenceHeight = 0;
    ScreenScaler scaler;
    std::string error;

    // Stops the loop's thread first, so no callback runs during teardown, then destroys stream,
    // registry, core, context and loop in the reverse order of their creation.
    ~Impl() {
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    // Keeps only the first reason, so a later state change cannot replace the cause; waiters in
    // open() are woken either way.
    void end(const std::string& why) {
        {
            std::lock_guard lock(mutex);
            if (ended.empty()) ended = why;
        }
        arrived.notify_all();
    }

    // --- PipeWire callbacks: C callbacks, they throw nothing.

    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) noexcept {
        auto* d = static_cast<Impl*>(data);
        // Only errors about the core itself or a broken pipe end the capture; errors on other
        // objects are ignored.
        if (id != PW_ID_CORE && res != -EPIPE) return;
        // end() builds strings and may throw; nothing may escape into PipeWire's C code.
        try {
            d->end(res == -EPIPE ? std::string("PipeWire closed the connection")
                                 : std::string("PipeWire failed: ") + (message ? message : ""));
        } catch (...) {
        }
    }

    // The stream stays connected when its source goes; the source's node
    // leaving the registry ends it.
    static void onGlobalRemove(void* data, uint32_t id) noexcept {
        auto* d = static_cast<Impl*>(data);
        if (id != d->node) return;
        try {
            d->end("the screen cast ended");
        } catch (...) {
        }
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* message) noexcept {
        auto* d = static_cast<Impl*>(data);
        try {
            if (state == PW_STREAM_STATE_ERROR) {
                d->end(std::string("the screen cast's PipeWire stream failed: ") +
                       (message ? message : "no reason given"));
            } else if (state == PW_STREAM_STATE_UNCONNECTED) {
                d->end("the screen cast ended");
            }
        } catch (...) {
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) noexcept {
        auto* d = static_cast<Impl*>(data);
        // A null param returns early, leaving the previous format in place.
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        // Set before the modifier check, so an unlisted format leaves negotiated null while its
        // size is still recorded.
        d->negotiated = findFormat(info.format);
        d->negotiatedWidth = static_cast<int>(info.size.width);
        d->negotiatedHeight = static_cast<int>(info.size.height);
        if (!d->negotiated) return;
        // A flagged modifier that is neither linear nor the implicit choice ends the capture
        // instead of delivering garbled rows.
        if ((info.flags & SPA_VIDEO_FLAG_MODIFIER) && info.modifier != kModifierLinear &&
            info.modifier != kModifierInvalid) {
            // Tiled or compressed rows would read as a garbled picture.
            d->negotiated = nullptr;
            char text[96];
            std::snprintf(text, sizeof text, "their layout is not linear (modifier 0x%" PRIx64 ")",
                          info.modifier);
            try {
                d->end(std::string(kDmaBufUnreadable) + text);
            } catch (...) {
            }
            return;
        }
        // Frames in memory that can be read here: shared files, plain
        // memory, or DMA-BUFs that map. The choice is a set, not an order:
        // PipeWire's own buffers are shared files; a desktop that brings
        // its own picks from the set.
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) |
                                     (1 << SPA_DATA_DmaBuf))));
        // Answers the negotiated format with the buffer types this side can read.
        pw_stream_update_params(d->stream, params, 1);
    }

    // Maps a DMA-BUF buffer once, for every frame it carries.
    static void onAddBuffer(void* data, pw_buffer* b) noexcept {
        auto* d = static_cast<Impl*>(data);
        const spa_buffer* buffer = b->buffer;
        // Only DMA-BUF buffers get a mapping here; other types leave user_data untouched and
        // keep() reads their data pointer.
        if (buffer->n_datas < 1 || buffer->datas[0].type != SPA_DATA_DmaBuf) return;
        const spa_data& plane = buffer->datas[0];
        const char* failed = "out of memory";
        try {
            auto mapping = std::make_unique<DmaBufMapping>();
            mapping->fd = static_cast<int>(plane.fd);
            // The stream already mapped it; base stays MAP_FAILED so the destructor leaves that
            // mapping alone.
            if (plane.data) {
                mapping->pixels = static_cast<const uint8_t*>(plane.data);
            } else {
                // Maps from offset 0 through mapoffset + maxsize, then points pixels past
                // mapoffset; mapoffset 4096 with maxsize 8294400 maps 8298496 bytes.
                mapping->length = static_cast<size_t>(plane.mapoffset) + plane.maxsize;
                mapping->base =
                    mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED, mapping->fd, 0);
                if (mapping->base != MAP_FAILED)
                    mapping->pixels = static_cast<const uint8_t*>(mapping->base) + plane.mapoffset;
                else
                    failed = std::strerror(errno);
            }
            if (mapping->pixels) {
                d->mappings.push_back(std::move(mapping));
                // user_data ties the pw_buffer to its mapping for keep() and onRemoveBuffer.
                b->user_data = d->mappings.back().get();
                return;
            }
        } catch (...) {
        }
        // Reached after a failed mmap or an exception; the buffer keeps a null user_data, so
        // keep() skips its frames.
        try {
            d->end(std::string(kDmaBufUnreadable) + "mapping one failed (" + failed + ")");
        } catch (...) {
        }
    }

    static void onRemoveBuffer(void* data, pw_buffer* b) noexcept {
        auto* d = static_cast<Impl*>(data);
        if (!b->user_data) return;
        // Erasing the owning unique_ptr destroys the mapping and with it any munmap it owes.
        std::erase_if(d->mappings, [&](const auto& m) { return m.get() == b->user_data; });
        b->user_data = nullptr;
    }

    static void onProcess(void* data) noexcept {
        auto* d = static_cast<Impl*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(d->stream);
        if (!b) return;
        d->keep(*b);
        // Requeued right after copying, so the stream gets each buffer back whether or not the
        // frame was kept.
        pw_stream_queue_buffer(d->stream, b);
    }

    // Copies a frame into latest when it can be read. PipeWire thread.
    void keep(const pw_buffer& b) noexcept {
        const spa_buffer* buffer = b.buffer;
        if (!negotiated || buffer->n_datas < 1) return;
        const spa_data& data = buffer->datas[0];
        auto* mapping = static_cast<DmaBufMapping*>(b.user_data);
        const auto* pixels = static_cast<const uint8_t*>(data.data);
        // A DMA-BUF without a mapping is not read through data.data.
        if (mapping)
            pixels = mapping->pixels;
        else if (data.type == SPA_DATA_DmaBuf)
            pixels = nullptr;  // not mapped
        // An empty chunk carries no frame.
        if (!pixels || !data.chunk || data.chunk->size == 0) return;
        const int width = negotiatedWidth;
        const int height = negotiatedHeight;
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
        // For example, 1920 pixels of BGRx make 7680 bytes a row.
        const int row = width * negotiated->bytesPerPixel;
        // A zero stride is taken as tightly packed rows.
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : row;
        // The offset is wrapped into maxsize (at least 1 to avoid division by zero), and the check
        // below requires the last row to end inside maxsize: stride 7680, height 1080 and offset 0
        // need 7680 * 1079 + 7680 = 8294400 bytes.
        const size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
        if (stride < row ||
            offset + static_cast<size_t>(stride) * (height - 1) + row > data.maxsize)
            return;
        const uint8_t* from = pixels + offset;
        // Synced only for mapped DMA-BUFs; when the sync fails the copy still happens, without a
        // matching END.
        const bool synced = mapping && mapping->sync(DMA_BUF_SYNC_START);
        try {
            std::lock_guard lock(mutex);
            // Packed rows plus slack: 1920 x 1080 BGRx needs 8294400 + 64 bytes.
            const size_t bytes = static_cast<size_t>(row) * height + kFrameSlack;
            if (latest.size() < bytes) latest.resize(bytes);  // only when the stream grows
            // Copies row by row, dropping the source's row padding, so latestStride equals the
            // packed row.
            for (int y = 0; y < height; ++y)
                std::memcpy(latest.data() + static_cast<size_t>(y) * row,
                            from + static_cast<size_t>(y) * stride, row);
            latestFormat = negotiated;
            latestWidth = width;
            latestHeight = height;
            latestStride = row;
            ++frames;
        } catch (...) {
            // resize can throw; the CPU read is ended before the frame is dropped.
            if (synced) mapping->sync(DMA_BUF_SYNC_END);
            return;  // out of memory: the frame is dropped
        }
        if (synced) mapping->sync(DMA_BUF_SYNC_END);
        // Notified after the lock is released; this wakes open()'s wait for the first frame.
        arrived.notify_all();
    }

    // Only the listed callbacks are set; the others stay null.
    static constexpr pw_core_events kCoreEvents = {
        .version = PW_VERSION_CORE_EVENTS,
        .error = onCoreError,
    };
    static constexpr pw_registry_events kRegistryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global_remove = onGlobalRemove,
    };
    static constexpr pw_stream_events kStreamEvents = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = onStateChanged,
        .param_changed = onParamChanged,
        .add_buffer = onAddBuffer,
        .remove_buffer = onRemoveBuffer,
        .process = onProcess,
    };

    // --- the capture's user

    Placement place(int width, int height) const {
        // Uses the latest frame size, which may differ from the reference size after the stream
        // resizes, so the caller must hold mutex.
        return placeFitted(latestWidth, latestHeight, referenceWidth, referenceHeight, width,
                           height);
    }

    // The scaler of the frame into a width x height picture; nullptr, with
    // error set, when there is none.
    SwsContext* scalerFor(int width, int height) {
        // latestFormat is set once a frame was kept, which open() ensures before it returns;
        // called with mutex held.
        SwsContext* sws = scaler.get(latestWidth, latestHeight, latestFormat->av, width, height);
        if (!sws) error = "cannot scale the screen to " + sizeText(width, height);
        return sws;
    }
};

// Creates loop, context, core, registry and stream in that order; any failure returns nullptr and
// Impl's destructor tears down whatever was made.
std::unique_ptr<PipeWireCapture> PipeWireCapture::open(int remoteFd, uint32_t nodeId,
                                                       std::string* error) {
    std::string ignored;
    // error may be null; failures are then written to a local string.
    if (!error) error = &ignored;
    initPipeWire();
    auto impl = std::make_unique<Impl>();
    Impl& d = *impl;
    d.node = nodeId;
    d.loop = pw_thread_loop_new("trevalo-pw", nullptr);
    if (!d.loop) {
        *error = std::string("cannot start PipeWire's thread: ") + std::strerror(errno);
        return nullptr;
    }
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    // The loop's thread runs from here on, so the calls below run under pw_thread_loop_lock.
    if (!d.context || pw_thread_loop_start(d.loop) != 0) {
        *error = std::string("cannot start PipeWire: ") + std::strerror(errno);
        return nullptr;
    }

    pw_thread_loop_lock(d.loop);
    if (remoteFd >= 0) {
        // The duplicate, at 3 or above and close-on-exec, goes to PipeWire, so the caller's fd is
        // left as it was.
        const int fd = fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
        d.core = fd >= 0 ? pw_context_connect_fd(d.context, fd, nullptr, 0) : nullptr;
    } else {
        d.core = pw_context_connect(d.context, nullptr, 0);
    }
    if (!d.core) {
        // errno is saved before unlocking, which could change it.
        const int code = errno;
        pw_thread_loop_unlock(d.loop);
        *error =
            std::string("cannot connect to PipeWire: ") +
            (remoteFd >= 0 ? std::strerror(code) : "no PipeWire daemon is running for this user");
        return nullptr;
    }
    pw_core_add_listener(d.core, &d.coreListener, &Impl::kCoreEvents, &d);
    d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
    // Without a registry only the node-removal notice is lost; the capture still runs.
    if (d.registry)
        pw_registry_add_listener(d.registry, &d.registryListener, &Impl::kRegistryEvents, &d);
    d.stream = pw_stream_new(d.core, "Trevalo screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d.stream) {
        const int code = errno;
        pw_thread_loop_unlock(d.loop);
        *error = std::string("cannot make a PipeWire stream: ") + std::strerror(code);
        return nullptr;
    }
    pw_stream_add_listener(d.stream, &d.streamListener, &Impl::kStreamEvents, &d);

    // Any of the readable formats, at any size and rate.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The default is 1920 x 1080 at 30/1, within 1 x 1 to kMaxSide and 0 to 1000 frames per
    // second.
    spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{kMaxSide, kMaxSide};
    spa_fraction defaultRate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    spa_pod_frame frame, choice;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    // In an enum choice the first value is the default, so kFormats[0] is written twice: once as
    // the default, once among the alternatives.
    spa_pod_builder_id(&b, kFormats[0].spa);  // the default
    for (const VideoFormat& f : kFormats) spa_pod_builder_id(&b, f.spa);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame))};
    // AUTOCONNECT links the stream to nodeId; MAP_BUFFERS lets the stream map buffers itself, and
    // onAddBuffer reuses such a mapping through plane.data.
    const int connected = pw_stream_connect(
        d.stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    // Unlocked before waiting; otherwise the loop's thread could not run the callbacks that
    // deliver the first frame.
    pw_thread_loop_unlock(d.loop);
    if (connected < 0) {
        *error = "cannot connect to the screen cast's PipeWire node " + std::to_string(nodeId) +
                 ": " + std::strerror(-connected);
        return nullptr;
    }

    std::unique_lock lock(d.mutex);
    // Waits up to kFirstFrameLimit for a kept frame or an end; the predicate covers spurious
    // wakeups.
    d.arrived.wait_for(lock, kFirstFrameLimit, [&] { return d.frames > 0 || !d.ended.empty(); });
    // Only a missing frame fails; a stream that ended after its first frame still opens, and the
    // end then shows in refresh() and captureInto().
    if (d.frames == 0) {
        *error = !d.ended.empty() ? d.ended
                                  : "no picture came from the screen cast (PipeWire node " +
                                        std::to_string(nodeId) + ") within " +
                                        std::to_string(kFirstFrameLimit.count()) + " s";
        lock.unlock();
        return nullptr;
    }
    // The first frame's size becomes the reference size that screenWidth() and screenHeight()
    // report.
    d.referenceWidth = d.latestWidth;
    d.referenceHeight = d.latestHeight;
    const std::string line = "capturing PipeWire node " + std::to_string(nodeId) + ": " +
                             sizeText(d.latestWidth, d.latestHeight) + ", " +
                             av_get_pix_fmt_name(d.latestFormat->av);
    lock.unlock();
    logLine(kTag, line);
    return std::unique_ptr<PipeWireCapture>(new PipeWireCapture(std::move(impl)));
}

PipeWireCapture::PipeWireCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireCapture::~PipeWireCapture() = default;

// Adopts the latest frame size as the reference, so a resized stream shows in screenWidth() and
// screenHeight() only after a refresh; once the stream has ended it returns false with the reason.
bool PipeWireCapture::refresh(std::string* error) {
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    if (!d.ended.empty()) {
        if (error) *error = d.ended;
        return false;
    }
    d.referenceWidth = d.latestWidth;
    d.referenceHeight = d.latestHeight;
    return true;
}

int PipeWireCapture::screenWidth() const {
    // Read without the mutex, because the reference sizes are written only on the user's thread.
    return impl_->referenceWidth;
}

int PipeWireCapture::screenHeight() const {
    return impl_->referenceHeight;
}

uint64_t PipeWireCapture::framesReceived() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::string PipeWireCapture::error() const {
    // The last failure of captureInto(); a later success does not clear it.
    return impl_->error;
}

// Scales the latest frame into dst, width x height at 4 bytes a pixel with rows of width * 4
// bytes, holding mutex throughout so keep() cannot replace latest mid-scale.
bool PipeWireCapture::captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) {
    Impl& d = *impl_;
    if (!dst || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        d.error = "no picture of " + sizeText(width, height) + " to capture into";
        return false;
    }
    std::lock_guard lock(d.mutex);
    if (!d.ended.empty()) {
        d.error = d.ended;
        return false;
    }
    if (changed) {
        if (changed->height() != height) changed->resize(height);
        // Every row is marked, as each capture rewrites the whole picture.
        changed->markAll();
    }
    const Placement p = d.place(width, height);
    SwsContext* const sws = d.scalerFor(p.width, p.height);
    if (!sws) return false;
    const uint8_t* const src[4] = {d.latest.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {d.latestStride, 0, 0, 0};
    // The scaled picture starts at p.x, p.y inside dst and keeps dst's full row stride: width
    // 1920, p.y 60 and p.x 0 start 1920 * 60 * 4 = 460800 bytes in.
    uint8_t* const out[4] = {dst + (static_cast<size_t>(p.y) * width + p.x) * 4, nullptr, nullptr,
                             nullptr};
    const int outStride[4] = {width * 4, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, d.latestHeight, out, outStride);
    // Bars are filled only when the placed picture does not cover all of dst.
    if (p.width != width || p.height != height) fillBars(dst, width, height, p);
    makeOpaque(dst, width, height);
    return true;
}

}  // namespace trevalo::platform
