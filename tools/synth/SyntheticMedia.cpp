/*
 * Builds the synthetic media: drawBgra paints one frame of a moving box over gradients. H264Source
 * redraws that frame for each call to next, converts it from BGRA to YUV420P with swscale and
 * hands it to libx264. It then collects every packet the encoder releases and passes each through
 * normalise before appending it to the unit. The constructor records any failure in error_, and
 * next does nothing while error_ is set. sineStereo computes each sample from its absolute frame
 * index, so calls with consecutive offsets join without a phase jump.
 */
#include "SyntheticMedia.h"

#include "ffmpeg_handles.h"

#include <cmath>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace trevalo::synth {

namespace {

// Re-emits the NAL units of an Annex B packet with four-byte start codes,
// dropping SEI (6) and access unit delimiters (9).
void normalise(const uint8_t* data, int size, std::vector<uint8_t>& out) {
    out.clear();
    int pos = 0;
    auto next_start = [&](int from) {
        for (int i = from; i + 2 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
        }
        return size;
    };
    pos = next_start(0);
    while (pos < size) {
        const int nal = pos + 3;
        // `next` keeps the start code's position before the trailing zeros are trimmed, so the
        // following NAL is found again from there. In 00 00 00 01 67, the scan matches at index 1,
        // and the leading zero falls outside every NAL.
        int end = next_start(nal);
        const int next = end;
        while (end > nal && data[end - 1] == 0) --end;  // trailing zero of a 4-byte code
        // The NAL type is the low five bits of the header byte; a start code in the packet's last
        // bytes leaves no header, and its type is taken as 0.
        const int type = nal < size ? data[nal] & 0x1f : 0;
        // A start code followed directly by another gives an empty NAL, and empty NALs are not
        // emitted.
        if (type != 6 && type != 9 && end > nal) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), data + nal, data + end);
        }
        pos = next;
    }
}

}  // namespace

void drawBgra(int index, int width, int height, uint8_t* bgra) {
    const int box = std::max(8, std::min(width, height) / 5);
    // The box wraps around the free space; for 640x480 it is 96 pixels wide and x steps 7 per
    // frame modulo 544. max(1, …) avoids a modulo by zero when the box fills the frame.
    const int bx = (index * 7) % std::max(1, width - box);
    const int by = (index * 5) % std::max(1, height - box);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgra + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const bool inBox = x >= bx && x < bx + box && y >= by && y < by + box;
            // Bytes are in B, G, R, A order: blue is a horizontal ramp, green a vertical ramp, and
            // red a diagonal band that moves with the frame index.
            row[x * 4 + 0] = inBox ? 40 : static_cast<uint8_t>((x * 255) / std::max(1, width - 1));
            row[x * 4 + 1] =
                inBox ? 220 : static_cast<uint8_t>((y * 255) / std::max(1, height - 1));
            row[x * 4 + 2] = inBox ? 240 : static_cast<uint8_t>((x + y + index * 3) & 0xff);
            row[x * 4 + 3] = 255;
        }
    }
}

struct H264Source::Impl {
    platform::CodecContextPtr codec;
    platform::FramePtr frame;
    platform::PacketPtr packet;
    platform::SwsContextPtr sws;
};

H264Source::H264Source(int width, int height, int fps, int bitrate, int keyInterval)
    : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error_ = "libx264 is not available";
        return;
    }
    impl_->codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = impl_->codec.get();
    c->width = width;
    c->height = height;
    // next sets pts to the frame index, so each frame lasts exactly one tick of 1/fps.
    c->time_base = {1, fps};
    c->framerate = {fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = bitrate;
    c->gop_size = keyInterval;
    // Without B-frames the encoder never reorders pictures, so packets leave in the order the
    // frames went in.
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error_ = "libx264 refused the settings";
        return;
    }
    impl_->frame.reset(av_frame_alloc());
    impl_->frame->format = c->pix_fmt;
    impl_->frame->width = width;
    impl_->frame->height = height;
    impl_->packet.reset(av_packet_alloc());
    impl_->sws.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    // av_frame_get_buffer needs the format, width and height set above, so those assignments come
    // first.
    if (av_frame_get_buffer(impl_->frame.get(), 0) < 0 || !impl_->sws) {
        error_ = "could not allocate the picture";
        return;
    }
    bgra_.resize(static_cast<size_t>(width) * height * 4);
}

H264Source::~H264Source() = default;

bool H264Source::next(std::vector<uint8_t>& unit) {
    if (!error_.empty()) return false;
    AVCodecContext* c = impl_->codec.get();
    AVFrame* f = impl_->frame.get();
    // The encoder may still reference the previous picture's buffer, so the frame is made writable
    // before sws_scale overwrites it.
    if (av_frame_make_writable(f) < 0) return false;
    drawBgra(index_, c->width, c->height, bgra_.data());
    const uint8_t* src[1] = {bgra_.data()};
    const int srcStride[1] = {c->width * 4};
    sws_scale(impl_->sws.get(), src, srcStride, 0, c->height, f->data, f->linesize);
    f->pts = index_++;
    if (avcodec_send_frame(c, f) < 0) return false;
    unit.clear();
    while (true) {
        const int rc = avcodec_receive_packet(c, impl_->packet.get());
        // EAGAIN means the encoder wants more input; if it releases nothing for this frame, `unit`
        // is left empty and true is still returned.
        if (rc == AVERROR(EAGAIN)) break;
        if (rc < 0) return false;
        std::vector<uint8_t> part;
        normalise(impl_->packet->data, impl_->packet->size, part);
        unit.insert(unit.end(), part.begin(), part.end());
        // The packet is unreferenced so the same AVPacket can receive the next one.
        av_packet_unref(impl_->packet.get());
    }
    return true;
}

std::vector<int16_t> sineStereo(double frequency, int sampleRate, int frames, int64_t offset,
                                double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(offset + i) / sampleRate;
        // With the default amplitude of 0.5, the peak is lround(16383.5) = 16384.
        const auto s = static_cast<int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * t)));
        pcm[static_cast<size_t>(i) * 2] = s;
        pcm[static_cast<size_t>(i) * 2 + 1] = s;
    }
    return pcm;
}

}  // namespace trevalo::synth
