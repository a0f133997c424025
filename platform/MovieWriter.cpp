#include "MovieWriter.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "ChangedRows.h"
#include "ErrorText.h"
#include "Log.h"
#include "RepeatPictures.h"
#include "ThreadName.h"
#include "ffmpeg_handles.h"

namespace trevalo::platform {
namespace {

// Codec and stream time base: exact for millisecond, 1/600 and 1/90000 clocks.
constexpr AVRational kTimeBase{1, 90000};

// The fastest preset: a screen recorder shares the processor with the work it
// records.
constexpr const char* kPreset = "ultrafast";
// libx264's lowest QP (its own default, which the writer keeps).
constexpr int kLowestQp = 0;
// Bytes of the buffer a repeat picture is written from: a few bytes of
// header and the skip run.
constexpr int kRepeatCapacity = 64;

void logLine(const std::string& line) {
    trevalo::logLine("MovieWriter", line);
}

void runCompletion(const std::function<void()>& completion) noexcept {
    try {
        completion();
    } catch (...) {
        logLine("a completion threw; ignored");
    }
}

// Runs a completion on a detached thread of its own; inline only when no
// thread can be started, so that it runs at all.
void spawnCompletion(std::function<void()> completion) {
    auto task = [completion = std::move(completion)]() noexcept { runCompletion(completion); };
    try {
        std::thread(task).detach();
    } catch (const std::system_error& e) {
        logLine(std::string("cannot start a completion thread (") + e.what() +
                "); running it inline");
        task();
    }
}

MovieWriter::Settings normalised(MovieWriter::Settings s) {
    // 4:2:0 chroma needs even picture sizes.
    s.width &= ~1;
    s.height &= ~1;
    return s;
}

}  // namespace

struct MovieWriter::Core {
    struct FrameTime {
        int64_t value = 0;
        int32_t timescale = 1;
    };

    // Set by the constructor, read-only afterwards.
    Settings settings;
    // The queue: encoder pictures that a producer converts into (holding
    // appendMutex) and the writer's thread encodes, each slot owned by one
    // side at a time (see queued).
    FramePtr slots[kQueueDepth];
    // Converts into a slot at the encoded size when the source differs from
    // it; used under appendMutex. Null when the sizes are equal: libyuv then
    // converts without scaling.
    SwsContextPtr sws;

    // The encoder: made by the constructor, then used by the writer's thread only.
    CodecContextPtr codec;
    PacketPtr packet;
    OutputContextPtr output;
    AVStream* stream = nullptr;
    bool haveFirstTime = false;
    int64_t firstTicks = 0;
    int64_t lastPts = -1;
    int64_t lastPacketPts = -1;
    // A screen that stands still: libx264 encodes it until it gives a key
    // frame of it; from then on each unchanged frame is a repeat of the
    // picture before, and each key frame due is that key frame again, the
    // same picture as libx264 holds as its reference. Sooner when libx264's
    // last picture is at its lowest QP: with bits to spare and nothing finer
    // to spend them on, it would add next to nothing to an unchanged frame.
    // Not otherwise: libx264's rate control counts the frames it sees, so
    // frames kept from it would take their share of bits from the pictures
    // it still refines. Writer's thread.
    RepeatPictures repeats;
    std::vector<uint8_t> unit;      // a repeat or a passed unit, reused
    PacketPtr repeatPacket;         // its buffer holds a repeat picture
    PacketPtr keyPacket;            // its buffer holds the still key frame
    std::vector<uint8_t> stillKey;  // the key frame of the still screen
    bool stillKeyValid = false;     // the screen has not changed since it
    bool sentUnchanged = false;     // the frame libx264 has is unchanged
    bool atLowestQp = false;        // libx264's last picture is at kLowestQp
    int sinceKey = 0;               // pictures since the last key frame

    // Serialises producers; held while a frame is converted into its slot.
    std::mutex appendMutex;
    // With appendMutex: the rows of each slot's picture that differ from the
    // last frame appended, which a conversion into the slot must redo.
    ChangedRows stale[kQueueDepth];
    // With appendMutex: the rows changed since the last frame queued.
    ChangedRows sinceQueued;

    // Guards everything below.
    mutable std::mutex mutex;
    std::condition_variable wake;
    FrameTime times[kQueueDepth];
    bool unchanged[kQueueDepth] = {};  // the slot's frame equals the one queued before
    int readIndex = 0;
    int queued = 0;
    Status status = Status::Writing;
    std::string error;
    bool finishRequested = false;
    bool cancelRequested = false;
    bool ended = false;  // the writer's thread runs no further completions
    std::vector<std::function<void()>> completions;

    bool open();
    void encodeLoop();
    bool encode(int slot, FrameTime time);
    bool drainPackets();
    bool writePacket(AVPacket* p);
    bool keepStillKey();
    bool finishFile();
    bool fail(const std::string& message);
    void releaseEncoder() noexcept;
};

bool MovieWriter::Core::fail(const std::string& message) {
    {
        std::lock_guard lock(mutex);
        if (status == Status::Failed) return false;
        status = Status::Failed;
        error = message;
        queued = 0;
    }
    logLine(settings.path + ": " + message);
    return false;
}

void MovieWriter::Core::releaseEncoder() noexcept {
    output.reset();  // closes the file; no trailer unless finishFile() wrote it
    stream = nullptr;
    packet.reset();
    for (auto& slot : slots) slot.reset();
    sws.reset();
    codec.reset();
}

bool MovieWriter::Core::open() {
    const Settings& s = settings;
    if (s.path.empty()) return fail("no output path");
    if (s.sourceWidth <= 0 || s.sourceHeight <= 0) return fail("invalid source size");
    if (s.width < 2 || s.height < 2) return fail("invalid encoded size");
    if (s.bitRate <= 0 || s.keyFrameInterval <= 0 || s.frameRate <= 0) {
        return fail("invalid bit rate, key frame interval or frame rate");
    }
    std::error_code ignored;
    std::filesystem::remove(s.path, ignored);

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return fail("libx264 is not available");
    codec.reset(avcodec_alloc_context3(x264));
    if (!codec) return fail("out of memory");
    AVCodecContext* c = codec.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kTimeBase;
    c->framerate = {s.frameRate, 1};
    c->bit_rate = s.bitRate;
    c->gop_size = s.keyFrameInterval;
    c->max_b_frames = 0;
    // SPS and PPS go to extradata, from which the muxer builds "avcC".
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // libswscale converts with the BT.601 matrix in limited range; say so.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    // The encoder's informational lines (one per file) drop to verbose.
    c->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
    Dictionary options;
    options.set("preset", kPreset);
    options.set("tune", "zerolatency");
    // A key frame asked for is an IDR picture, where repeats start anew.
    options.set("forced-idr", "1");
    // libx264 starts its slice threads here: they are the encoder's, not
    // the caller's.
    const ScopedThreadName encoderThreads("encoder");
    if (const int rc = avcodec_open2(c, x264, options.address()); rc < 0) {
        return fail("cannot open the H.264 encoder: " + mediaErrorText(rc));
    }

    packet.reset(av_packet_alloc());
    repeatPacket.reset(av_packet_alloc());
    keyPacket.reset(av_packet_alloc());
    if (!packet || !repeatPacket || !keyPacket ||
        av_new_packet(repeatPacket.get(), kRepeatCapacity) < 0)
        return fail("out of memory");
    if (!repeats.configure(c->extradata, c->extradata_size))
        logLine("the encoder's stream takes no repeat pictures; still frames are encoded");
    for (auto& slot : slots) {
        slot.reset(av_frame_alloc());
        if (!slot) return fail("out of memory for the frame queue");
        slot->format = c->pix_fmt;
        slot->width = c->width;
        slot->height = c->height;
        if (av_frame_get_buffer(slot.get(), 0) < 0)
            return fail("out of memory for the frame queue");
    }
    for (ChangedRows& rows : stale) rows.resize(c->height);
    sinceQueued.resize(c->height);
    if (s.sourceWidth != c->width || s.sourceHeight != c->height) {
        sws.reset(sws_getContext(s.sourceWidth, s.sourceHeight, AV_PIX_FMT_BGRA, c->width,
                                 c->height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr,
                                 nullptr));
        if (!sws) return fail("cannot convert BGRA to the encoded size");
    }

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || !raw) {
        return fail("the MP4 muxer is not available");
    }
    output.reset(raw);
    // "file:" keeps a colon in the path from being read as a protocol name.
    if (const int rc = avio_open(&output->pb, ("file:" + s.path).c_str(), AVIO_FLAG_WRITE);
        rc < 0) {
        return fail("cannot create the file: " + mediaErrorText(rc));
    }
    stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) return fail("out of memory");
    stream->time_base = kTimeBase;
    if (avcodec_parameters_from_context(stream->codecpar, c) < 0) return fail("out of memory");
    // No "movflags": neither fragments nor a moved "moov", so samples go straight
    // into "mdat" and "moov" follows it at the end.
    if (const int rc = avformat_write_header(output.get(), Dictionary().address()); rc < 0) {
        return fail("cannot write the file header: " + mediaErrorText(rc));
    }
    avio_flush(output->pb);
    if (output->pb->error < 0)
        return fail("cannot write the file: " + mediaErrorText(output->pb->error));
    return true;
}

void MovieWriter::Core::encodeLoop() {
    for (;;) {
        int slot = 0;
        FrameTime time;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return queued > 0 || finishRequested || cancelRequested; });
            if (cancelRequested || status == Status::Failed) return;
            if (queued == 0) break;  // finishing, and every queued frame is encoded
            slot = readIndex;
            time = times[slot];
        }
        if (!encode(slot, time)) return;
    }
    finishFile();
}

bool MovieWriter::Core::encode(int slot, FrameTime time) {
    AVCodecContext* c = codec.get();
    AVFrame* picture = slots[slot].get();
    const int64_t ticks = av_rescale_rnd(
        time.value, kTimeBase.den, int64_t{time.timescale} * kTimeBase.num, AV_ROUND_NEAR_INF);
    if (!haveFirstTime) {
        haveFirstTime = true;
        firstTicks = ticks;
    }
    int64_t pts = ticks - firstTicks;
    if (pts <= lastPts) pts = lastPts + 1;
    lastPts = pts;
    const int keyInterval = settings.keyFrameInterval;
    bool unchangedFrame = false;
    {
        std::lock_guard lock(mutex);
        unchangedFrame = unchanged[slot];
    }
    if (unchangedFrame && repeats.canRepeat() &&
        (stillKeyValid || (atLowestQp && sinceKey < keyInterval))) {
        {
            // Nothing to encode: the slot is free again.
            std::lock_guard lock(mutex);
            readIndex = (readIndex + 1) % kQueueDepth;
            --queued;
        }
        AVPacket* p = repeatPacket.get();
        if (sinceKey >= keyInterval) {
            // The still key frame again: its frame numbers start anew.
            repeats.pass(stillKey.data(), static_cast<int>(stillKey.size()), &unit);
            p = keyPacket.get();
            p->flags = AV_PKT_FLAG_KEY;
            sinceKey = 1;
        } else {
            repeats.repeat(&unit);
            p->flags = 0;
            ++sinceKey;
        }
        std::memcpy(p->buf->data, unit.data(), unit.size());
        p->data = p->buf->data;
        p->size = static_cast<int>(unit.size());
        p->pts = pts;
        return writePacket(p);
    }
    if (!unchangedFrame) stillKeyValid = false;
    sentUnchanged = unchangedFrame;
    picture->pts = pts;
    // libx264 counts only the frames it sees: after repeats it is told
    // when the next key frame is due.
    picture->pict_type =
        repeats.active() && sinceKey >= keyInterval ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int sent = avcodec_send_frame(c, picture);
    {
        // The encoder copied the picture: the slot is free again.
        std::lock_guard lock(mutex);
        readIndex = (readIndex + 1) % kQueueDepth;
        --queued;
    }
    if (sent < 0) return fail("the encoder refused a frame: " + mediaErrorText(sent));
    return drainPackets();
}

bool MovieWriter::Core::drainPackets() {
    AVCodecContext* c = codec.get();
    for (;;) {
        const int rc = avcodec_receive_packet(c, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return fail("the encoder failed: " + mediaErrorText(rc));
        AVPacket* p = packet.get();
        if (repeats.active()) {
            // Frame numbers move past the repeats written so far.
            if (!repeats.pass(p->data, p->size, &unit))
                logLine("an encoder unit could not be read; no more repeat pictures");
            if (av_packet_make_writable(p) < 0) return fail("out of memory");
            const int grow = static_cast<int>(unit.size()) - p->size;
            if (grow > 0 && av_grow_packet(p, grow) < 0) return fail("out of memory");
            if (grow < 0) av_shrink_packet(p, static_cast<int>(unit.size()));
            std::memcpy(p->data, unit.data(), unit.size());
        }
        sinceKey = p->flags & AV_PKT_FLAG_KEY ? 1 : sinceKey + 1;
        if (repeats.active()) atLowestQp = repeats.qp() == kLowestQp;
        // A key frame of the still screen is kept for the repeats.
        if (repeats.active() && sentUnchanged && (p->flags & AV_PKT_FLAG_KEY)) {
            if (!keepStillKey()) return fail("out of memory");
        }
        const bool written = writePacket(p);
        av_packet_unref(p);
        if (!written) return false;
    }
}

// Keeps the unit just passed as the still key frame; its packet's buffer
// grows only for a larger one.
bool MovieWriter::Core::keepStillKey() {
    stillKey = unit;
    AVPacket* k = keyPacket.get();
    const int size = static_cast<int>(unit.size());
    if (!k->buf || k->buf->size < static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE) {
        av_packet_unref(k);
        if (av_new_packet(k, size) < 0) return false;
    }
    stillKeyValid = true;
    return true;
}

// Writes one picture of the stream, timed in the encoder's time base.
bool MovieWriter::Core::writePacket(AVPacket* p) {
    // No reordering: decoding order is presentation order. A sample lasts until
    // the next; the last one as long as the one before it.
    p->dts = p->pts;
    p->duration = lastPacketPts >= 0 ? p->pts - lastPacketPts : kTimeBase.den / settings.frameRate;
    lastPacketPts = p->pts;
    p->stream_index = stream->index;
    av_packet_rescale_ts(p, codec->time_base, stream->time_base);
    // One stream: no interleaving, and the sample reaches the file at once.
    const int written = av_write_frame(output.get(), p);
    if (written < 0) return fail("cannot write a frame: " + mediaErrorText(written));
    avio_flush(output->pb);
    if (output->pb->error < 0) {
        return fail("cannot write the file: " + mediaErrorText(output->pb->error));
    }
    return true;
}

bool MovieWriter::Core::finishFile() {
    if (const int rc = avcodec_send_frame(codec.get(), nullptr); rc < 0) {
        return fail("cannot drain the encoder: " + mediaErrorText(rc));
    }
    if (!drainPackets()) return false;
    if (const int rc = av_write_trailer(output.get()); rc < 0) {
        return fail("cannot write the movie header: " + mediaErrorText(rc));
    }
    if (output->pb->error < 0)
        return fail("cannot write the file: " + mediaErrorText(output->pb->error));
    if (const int rc = avio_closep(&output->pb); rc < 0) {
        return fail("cannot close the file: " + mediaErrorText(rc));
    }
    std::lock_guard lock(mutex);
    status = Status::Completed;
    return true;
}

// By value: the thread's own reference keeps the core alive.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MovieWriter::run(std::shared_ptr<Core> core) noexcept {
    setThreadName("writer");
    try {
        core->encodeLoop();
    } catch (const std::exception& e) {
        core->fail(std::string("unexpected error: ") + e.what());
    } catch (...) {
        core->fail("unexpected error");
    }
    core->releaseEncoder();
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard lock(core->mutex);
        core->ended = true;
        completions.swap(core->completions);
    }
    // A completion may destroy the MovieWriter; `core` stays alive until this returns.
    for (const auto& completion : completions) runCompletion(completion);
}

MovieWriter::MovieWriter(Settings settings)
    : settings_(normalised(std::move(settings))), core_(std::make_shared<Core>()) {
    core_->settings = settings_;
    if (core_->open()) {
        try {
            worker_ = std::thread(&MovieWriter::run, core_);
            return;
        } catch (const std::system_error& e) {
            core_->fail(std::string("cannot start the writer thread: ") + e.what());
        }
    }
    core_->releaseEncoder();
    std::lock_guard lock(core_->mutex);
    core_->ended = true;
}

MovieWriter::~MovieWriter() {
    if (!worker_.joinable()) return;
    bool finishing = false;
    {
        std::lock_guard lock(core_->mutex);
        finishing = core_->finishRequested;
        if (!finishing) core_->cancelRequested = true;
    }
    core_->wake.notify_all();
    if (finishing || worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();  // the thread keeps the core and ends the finish by itself
    } else {
        worker_.join();
    }
}

bool MovieWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(core_->mutex);
    return core_->status == Status::Writing && !core_->finishRequested &&
           core_->queued < kQueueDepth;
}

bool MovieWriter::appendFrame(const uint8_t* bgra, int64_t ptsValue, int32_t timescale,
                              const ChangedRows* changed) {
    if (!bgra || timescale <= 0) return false;
    Core& core = *core_;
    std::lock_guard producer(core.appendMutex);
    // Every slot falls behind by this frame's changes, the dropped frames' too.
    const auto fallBehind = [&](ChangedRows& rows) {
        if (changed && !core.sws) {
            rows.add(*changed);
        } else {
            rows.markAll();
        }
    };
    for (ChangedRows& rows : core.stale) fallBehind(rows);
    fallBehind(core.sinceQueued);
    int slot = 0;
    {
        std::lock_guard lock(core.mutex);
        if (core.status != Status::Writing || core.finishRequested) return false;
        if (core.queued == kQueueDepth) return false;
        slot = (core.readIndex + core.queued) % kQueueDepth;
    }
    // The writer's thread reads only queued slots, so this one is ours until
    // queued: the picture goes from the caller's buffer into it in one pass.
    AVFrame* picture = core.slots[slot].get();
    if (av_frame_make_writable(picture) < 0) return false;
    const Settings& s = core.settings;
    if (core.sws) {
        const uint8_t* src[1] = {bgra};
        const int srcStride[1] = {s.sourceWidth * 4};
        sws_scale(core.sws.get(), src, srcStride, 0, s.sourceHeight, picture->data,
                  picture->linesize);
    } else {
        // libyuv's "ARGB" is B, G, R, A in memory: BGRA. Runs of rows start
        // on even rows, as 4:2:0 chroma needs.
        ChangedRows& rows = core.stale[slot];
        uint8_t* const* plane = picture->data;
        const int* stride = picture->linesize;
        rows.forEachRun([&](int top, int bottom) {
            libyuv::ARGBToI420(bgra + static_cast<size_t>(top) * s.sourceWidth * 4,
                               s.sourceWidth * 4,
                               plane[0] + static_cast<ptrdiff_t>(top) * stride[0], stride[0],
                               plane[1] + static_cast<ptrdiff_t>(top / 2) * stride[1], stride[1],
                               plane[2] + static_cast<ptrdiff_t>(top / 2) * stride[2], stride[2],
                               picture->width, bottom - top);
        });
        rows.clear();
    }
    {
        std::lock_guard lock(core.mutex);
        if (core.status != Status::Writing || core.finishRequested) return false;
        core.times[slot] = {ptsValue, timescale};
        core.unchanged[slot] = !core.sinceQueued.any();
        core.sinceQueued.clear();
        ++core.queued;
    }
    core.wake.notify_one();
    return true;
}

void MovieWriter::finish(std::function<void()> completion) {
    {
        std::lock_guard lock(core_->mutex);
        core_->finishRequested = true;
        if (!core_->ended) {
            if (completion) core_->completions.push_back(std::move(completion));
            core_->wake.notify_one();
            return;
        }
    }
    if (completion) spawnCompletion(std::move(completion));
}

MovieWriter::Status MovieWriter::status() const {
    std::lock_guard lock(core_->mutex);
    return core_->status;
}

std::string MovieWriter::error() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}

}  // namespace trevalo::platform
