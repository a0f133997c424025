/*
 * Writes the recording's MP4 through libavformat with an AAC and an H.264 track, and notes each
 * packet in the journal while there is one. mp4_open builds the muxer, the buffers and the
 * journal. After that the video producer calls mp4_write_video, and the audio producer calls
 * mp4_place_audio and mp4_write_audio; both paths end in write_locked under mux_lock. Video is
 * held one unit behind, because a unit's duration is known only when the next unit arrives. Audio
 * frames wait in a ring until the video has reached their end. mp4_close writes the held audio and
 * the trailer, then removes or keeps the journal.
 */
#include "torvane_mp4.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "TorvaneEngine.h"
#include "torvane_error.h"
#include "torvane_log.h"
#include "torvane_video.h"

namespace torvane {
namespace {

constexpr int kAacFrameSize = 2048;

// Milliseconds to the video stream's time base, in single precision as the
// recordings always were.
int32_t video_pts(const TorvaneEngine* e, int32_t ms) {
    const float fps = static_cast<float>(e->fps);
    const float den = static_cast<float>(e->video_stream->time_base.den);
    return static_cast<int32_t>((static_cast<float>(ms) * fps / 1000.0f) * den / fps);
}

// capacity may exceed size. The video stream reserves kVideoExtradataCapacity zeroed bytes here,
// and mp4_write_video fills them later without reallocating.
bool allocate_extradata(AVCodecParameters* par, int capacity, const uint8_t* data, int size) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(capacity + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    if (size > 0) std::memcpy(par->extradata, data, static_cast<size_t>(size));
    par->extradata_size = size;
    return true;
}

AVStream* add_audio_stream(TorvaneEngine* e) {
    AVStream* st = avformat_new_stream(e->mux.get(), nullptr);
    if (!st) return nullptr;
    // Streams are added audio first, then video, so the audio stream gets id 0 and the video
    // stream id 1.
    st->id = static_cast<int>(e->mux->nb_streams) - 1;
    st->time_base = {1, e->sample_rate};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->format = AV_SAMPLE_FMT_S16;
    par->frame_size = kAacFrameSize;
    par->bit_rate = e->audio_bitrate;
    par->sample_rate = e->sample_rate;
    av_channel_layout_default(&par->ch_layout, e->channels);
    return allocate_extradata(par, e->asc_len, e->asc, e->asc_len) ? st : nullptr;
}

AVStream* add_video_stream(TorvaneEngine* e) {
    AVStream* st = avformat_new_stream(e->mux.get(), nullptr);
    if (!st) return nullptr;
    st->id = static_cast<int>(e->mux->nb_streams) - 1;
    st->time_base = {1, e->fps};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = e->mux->oformat->video_codec;
    par->bit_rate = e->video_bitrate;
    par->width = e->width;
    par->height = e->height;
    return allocate_extradata(par, kVideoExtradataCapacity, nullptr, 0) ? st : nullptr;
}

// Milliseconds on the video's clock to audio samples.
int64_t samples_at(const TorvaneEngine* e, int64_t ms) {
    // Example: 40 ms at 48000 Hz is 40 * 48000 / 1000 = 1920 samples; integer division truncates.
    return ms * e->sample_rate / 1000;
}

// Sound that ends before this (samples) is not kept: the first video unit's
// time. The file's edit list hides what lies before its time 0.
int64_t keep_from(const TorvaneEngine* e, int64_t first_video_ms) {
    return samples_at(e, first_video_ms);
}

void pop_held_audio(TorvaneEngine* e) {
    HeldAudio& held = e->held_audio;
    // The held frames form a ring of kHeldAudioFrames slots; popping moves first forward and wraps
    // from the last slot back to 0.
    held.first = (held.first + 1) % kHeldAudioFrames;
    --held.count;
}

// "<what> <path>: <libav's text for rc>" as the calling thread's last error.
void set_av_error(const char* what, const char* path, int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE * 2] = {};
    av_strerror(rc, text, sizeof text);
    set_last_error("%s %s: %s", what, path, text);
}

void report(const TorvaneEngine* e, int code) {
    // The callback is loaded atomically, so another thread may set or clear it; with no callback
    // the code goes unreported.
    if (TorvaneCallback cb = e->callback.load()) cb(code);
}

// A failed write of the file's buffer (a full disk) is kept by the I/O
// context rather than returned; it counts as this packet's failure, as does
// a failed write of the journal. The producers write in time order
// themselves, so each packet goes straight to the file and its bytes lie
// where the journal notes them.
int write_locked(TorvaneEngine* e, AVPacket* pkt) {
    // The journal's flush of pb also holds mux_lock, so at and avio_tell after the write measure
    // this packet alone; e.g. 1000 before and 1500 after note offset 1000 and size 500.
    std::lock_guard lock(e->mux_lock);
    AVIOContext* pb = e->mux->pb;
    const int64_t at = pb ? avio_tell(pb) : 0;
    const int rc = av_write_frame(e->mux.get(), pkt);
    // The pb error is checked first, so a packet the file did not take is never noted in the
    // journal.
    if (rc == 0 && pb && pb->error < 0) return pb->error;
    if (rc == 0 && pb && e->journal) {
        e->journal->append(pkt, at, avio_tell(pb) - at);
        // A journal that cannot be written (the disk is full) ends the
        // recording like a failed write of the file.
        if (const int err = e->journal->error()) return AVERROR(err);
    }
    return rc;
}

// Writes the held AAC frames that end by `limit` (samples on the video's
// clock) and drops those that end before keep_from. Audio
// thread, or release once the producers are idle.
void write_held_audio(TorvaneEngine* e, int64_t limit) {
    // Until the first video unit there is no time 0, so every frame stays held.
    const int64_t first = e->first_video_ms.load();
    if (first == kNoVideoTime) return;
    const int64_t start = keep_from(e, first);
    HeldAudio& held = e->held_audio;
    const AVRational samples = {1, e->sample_rate};
    while (held.count > 0) {
        const HeldAudio::Frame& f = held.frames[held.first];
        // Held frames are in time order, so the ones ending by start are at the front. E.g. start
        // 1920 with 1024-sample frames drops pts 0 (ends at 1024) and keeps pts 1024 (ends at
        // 2048).
        if (f.pts + e->audio_frame_samples <= start) {
            pop_held_audio(e);
            continue;
        }
        // The first frame that ends past limit stops the loop, since every later frame ends later
        // still.
        if (f.pts + e->audio_frame_samples > limit) break;
        AVPacket* pkt = e->audio_packet.get();
        pkt->stream_index = e->audio_stream->index;
        pkt->data = held.bytes.get() + static_cast<size_t>(held.first) * kAacOutCapacity;
        pkt->size = f.length;
        pkt->flags = AV_PKT_FLAG_KEY;
        pkt->pts = pkt->dts = av_rescale_q(f.pts, samples, e->audio_stream->time_base);
        pkt->duration = av_rescale_q(e->audio_frame_samples, samples, e->audio_stream->time_base);
        pop_held_audio(e);
        // The frame is popped before the write, so a failure is reported through the callback and
        // the loop still moves on.
        if (const int rc = write_locked(e, pkt); rc != 0) report(e, rc);
    }
}

}  // namespace

int mp4_open(TorvaneEngine* e) {
    AVFormatContext* ctx = nullptr;
    if (const int rc = avformat_alloc_output_context2(&ctx, nullptr, nullptr, e->path);
        rc < 0 || !ctx) {
        // A return of 0 with no context is reported as ENOMEM.
        set_av_error("no muxer for the file name", e->path, rc < 0 ? rc : AVERROR(ENOMEM));
        return -1;
    }
    e->mux.reset(ctx);
    e->audio_stream = add_audio_stream(e);
    // The video stream is made only after the audio one, which keeps their indices 0 and 1.
    e->video_stream = e->audio_stream ? add_video_stream(e) : nullptr;
    e->video_packet.reset(av_packet_alloc());
    e->audio_packet.reset(av_packet_alloc());
    e->held.data.reset(new (std::nothrow) uint8_t[kHeldFrameCapacity]);
    e->held_audio.bytes.reset(new (std::nothrow)
                                  uint8_t[static_cast<size_t>(kHeldAudioFrames) * kAacOutCapacity]);
    if (!e->audio_stream || !e->video_stream || !e->video_packet || !e->audio_packet ||
        !e->held.data || !e->held_audio.bytes) {
        torvane_log("Could not allocate stream");
        set_av_error("the streams could not be made for", e->path, AVERROR(ENOMEM));
        e->mux.reset();
        return -1;
    }
    av_dump_format(ctx, 0, e->path, 1);
    // Formats flagged AVFMT_NOFILE open no file of their own.
    if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
        if (const int rc = avio_open(&ctx->pb, e->path, AVIO_FLAG_WRITE); rc < 0) {
            set_av_error("cannot write", e->path, rc);
            e->mux.reset();
            return -1;
        }
    }
    if (const int rc = avformat_write_header(ctx, nullptr); rc < 0) {
        set_av_error("the MP4 header could not be written to", e->path, rc);
        e->mux.reset();
        return -1;
    }
    // The journal is made after the header, so the MP4 exists for Journal::create to open, and the
    // header bytes come before every noted packet.
    if (journal_enabled()) e->journal = Journal::create(e->path);
    if (e->journal) {
        e->journal->start(ctx, &e->mux_lock);
    } else if (journal_enabled()) {
        char line[TORVANE_ERROR_MAX + 48];
        std::snprintf(line, sizeof line, "Recording without a journal: %s", torvane_last_error());
        torvane_log(line);
        clear_last_error();
    }
    e->mux_open = 1;
    e->clock_origin = std::chrono::steady_clock::now();
    // mp4_write_audio subtracts this from every audio frame's pts.
    e->audio_delay = torvane_aac_delay(e->aac.get());
    return 0;
}

int mp4_write_video(TorvaneEngine* e, const uint8_t* data, int32_t length) {
    if (!e || !data || !e->video_stream) return -1;
    if (!e->mux) return 0;
    if (length < 0) return TORVANE_ERR_REFUSED;

    int32_t sps_len = 0;
    int32_t pps_len = 0;
    const bool has_params = torvane_find_param_sets(data, length, &sps_len, &pps_len) == 1;
    // Parameter sets at the front of the unit are cut off, and rest is what gets held; e.g. a
    // 5000-byte unit with a 20-byte SPS and an 8-byte PPS leaves 4972 bytes.
    const int32_t params_len = has_params ? sps_len + pps_len : 0;
    const uint8_t* rest = data + params_len;
    const int32_t rest_len = length - params_len;
    // Checked before anything changes, so a refused unit leaves the held frame as it was.
    if (rest_len > kHeldFrameCapacity) {
        char line[96];
        std::snprintf(line, sizeof line, "Refused access unit of %d bytes", length);
        torvane_log(line);
        return TORVANE_ERR_REFUSED;
    }

    HeldFrame& held = e->held;
    // The first unit must carry parameter sets. They become the video extradata in the space
    // reserved by add_video_stream, and the unit is held as a key frame rather than written.
    if (e->frames_written.load() == 0) {
        if (!has_params) {
            torvane_log("Not get video specinfo");
            return TORVANE_ERR_REFUSED;
        }
        if (params_len > kVideoExtradataCapacity) {
            char line[96];
            std::snprintf(line, sizeof line, "Refused parameter sets of %d bytes", params_len);
            torvane_log(line);
            return TORVANE_ERR_REFUSED;
        }
        AVCodecParameters* par = e->video_stream->codecpar;
        std::memcpy(par->extradata, data, static_cast<size_t>(params_len));
        par->extradata_size = params_len;
        std::memcpy(held.data.get(), rest, static_cast<size_t>(rest_len));
        held.length = rest_len;
        held.key = true;
        held.pts = video_pts(e, e->video_ts);
        e->frames_written.store(1);
        e->first_video_ms.store(e->video_ts);
        e->last_video_ms.store(e->video_ts);
        return 0;
    }

    // From the second unit on, the held unit is written and this unit's time ends it; e.g. a held
    // pts of 0 and this unit at 3000 give a duration of 3000.
    AVPacket* pkt = e->video_packet.get();
    pkt->stream_index = e->video_stream->index;
    pkt->data = held.data.get();
    pkt->size = held.length;
    pkt->pts = pkt->dts = held.pts;
    pkt->flags = held.key ? AV_PKT_FLAG_KEY : 0;
    const int32_t pts = video_pts(e, e->video_ts);
    pkt->duration = pts - held.pts;
    held.pts = pts;

    const int rc = write_locked(e, pkt);
    if (rc != 0) {
        report(e, rc);
    } else {
        e->frames_written.fetch_add(1);
    }
    // The held frame is replaced by this unit even when the write failed, so the next call writes
    // this unit.
    std::memcpy(held.data.get(), rest, static_cast<size_t>(rest_len));
    held.length = rest_len;
    // Only a unit that carries parameter sets is marked as a key frame.
    held.key = has_params;
    // max keeps last_video_ms from moving back when a unit's time is earlier.
    e->last_video_ms.store(std::max<int64_t>(e->last_video_ms.load(), e->video_ts));
    return rc;
}

int64_t mp4_place_audio(TorvaneEngine* e, int64_t block_start, int64_t block_samples, bool timed) {
    // The first block always fixes time 0 and is placed even inside the slack; later untimed
    // blocks are taken where they fall.
    const bool first = e->audio_next == kNoAudioOrigin;
    if (first) {
        e->audio_next = 0;  // the track starts at the video's time 0
    } else if (!timed) {
        return 0;
    }
    // Example at 48000 Hz: a first block at 480 returns 480 samples of silence. A later timed
    // block 4800 ahead of audio_next returns 4800 if that lies beyond the slack. A block 3000
    // behind with 1024 samples returns -1024, which leaves out the whole block.
    const int64_t shift = block_start - e->audio_next;
    const int64_t slack = static_cast<int64_t>(TORVANE_AUDIO_SLACK_MS) * e->sample_rate / 1000;
    // Shifts strictly inside ±slack are ignored, so small clock jitter neither adds silence nor
    // cuts samples.
    if (!first && shift > -slack && shift < slack) return 0;
    return std::max(shift, -block_samples);
}

void mp4_write_audio(TorvaneEngine* e, const uint8_t* frame, int32_t length) {
    // Every frame keeps its place in time, also one that is not written.
    const int64_t pts = e->audio_frames * e->audio_frame_samples - e->audio_delay;
    // Each frame offered is counted, kept or not, so each call's pts moves on by one frame; e.g.
    // frame 3 with 1024 samples and a delay of 2048 gets 3 * 1024 - 2048 = 1024.
    ++e->audio_frames;
    if (!e->audio_stream || !e->mux) return;
    const int64_t first = e->first_video_ms.load();
    // A frame that ends by the first video unit's time is dropped before it takes a slot.
    if (first != kNoVideoTime && pts + e->audio_frame_samples <= keep_from(e, first)) return;
    HeldAudio& held = e->held_audio;
    // A full ring means the video has fallen behind. The oldest frame is written ahead of the
    // video, or dropped while there is still no video time.
    if (held.count == kHeldAudioFrames) {
        if (!held.overflowed) {
            torvane_log("The video lags the sound by too long; sound is written ahead of it");
            held.overflowed = true;
        }
        // The oldest frame goes out now, whole.
        if (first != kNoVideoTime) {
            write_held_audio(e, held.frames[held.first].pts + e->audio_frame_samples);
        }
        if (held.count == kHeldAudioFrames) pop_held_audio(e);
    }
    // The new frame goes in the slot after the last held one, wrapping around; a frame longer than
    // kAacOutCapacity is cut to that length.
    const int32_t slot = (held.first + held.count) % kHeldAudioFrames;
    const int32_t kept = std::min(length, kAacOutCapacity);
    std::memcpy(held.bytes.get() + static_cast<size_t>(slot) * kAacOutCapacity, frame,
                static_cast<size_t>(kept));
    held.frames[slot] = {pts, kept};
    ++held.count;
    const int64_t reached = e->last_video_ms.load();
    // Each new frame can release the frames the video has already passed.
    if (reached != kNoVideoTime) write_held_audio(e, samples_at(e, reached));
}

void mp4_close(TorvaneEngine* e) {
    // Sound up to the end of the last video unit; nothing past it.
    const int64_t end = e->last_video_ms.load();
    if (end != kNoVideoTime && e->audio_stream) write_held_audio(e, samples_at(e, end));
    // The flushing thread is stopped before the trailer, because av_write_trailer runs here
    // without mux_lock while the thread flushes pb.
    if (e->journal) e->journal->stop();
    int rc = av_write_trailer(e->mux.get());
    if (rc >= 0 && e->mux->pb) {
        avio_flush(e->mux->pb);
        // A write error kept in pb counts as a failure of the trailer.
        if (e->mux->pb->error < 0) rc = e->mux->pb->error;
    }
    if (rc < 0) {
        char line[96];
        std::snprintf(line, sizeof line, "Could not write the MP4 trailer (%d)", rc);
        torvane_log(line);
        report(e, rc);
        // Kept with its journal, so that recovery can finish the file.
        if (e->journal) e->journal->sync_final();
    }
    e->mux_open = 0;
    e->mux.reset();
    // Only a file finished with its trailer loses its journal; resetting the journal closes it,
    // which ends its lock.
    if (e->journal && rc >= 0) e->journal->remove();
    e->journal.reset();
    e->audio_stream = nullptr;
    e->video_stream = nullptr;
}

}  // namespace torvane
