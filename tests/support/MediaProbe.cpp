#include "MediaProbe.h"

#include "ffmpeg_handles.h"

#include <cmath>
#include <memory>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace trevalo::test {
namespace {

using platform::CodecContextPtr;
using platform::FramePtr;
using platform::InputContextPtr;
using platform::PacketPtr;

std::vector<uint8_t> lumaOf(const AVFrame* f) {
    std::vector<uint8_t> y(static_cast<size_t>(f->width) * f->height);
    for (int row = 0; row < f->height; ++row) {
        const uint8_t* src = f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0];
        std::copy(src, src + f->width, y.begin() + static_cast<ptrdiff_t>(row) * f->width);
    }
    return y;
}

void drain(AVCodecContext* codec, AVFrame* frame, bool keepLuma, ProbedFile& out) {
    while (avcodec_receive_frame(codec, frame) == 0) {
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.decodedVideoFrames;
            if (keepLuma) out.lumas.push_back(lumaOf(frame));
        } else {
            ++out.decodedAudioFrames;
            if (out.audioLeft.empty() && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                out.audioStart =
                    static_cast<double>(frame->best_effort_timestamp) * av_q2d(codec->pkt_timebase);
            }
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const auto* left = reinterpret_cast<const float*>(frame->data[0]);
                out.audioLeft.insert(out.audioLeft.end(), left, left + frame->nb_samples);
            }
        }
        av_frame_unref(frame);
    }
}

}  // namespace

std::vector<ProbedPacket> ProbedFile::packetsOf(int stream) const {
    std::vector<ProbedPacket> out;
    for (const ProbedPacket& p : packets) {
        if (p.stream == stream) out.push_back(p);
    }
    return out;
}

int ProbedFile::streamOf(const std::string& codec) const {
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].codec == codec) return static_cast<int>(i);
    }
    return -1;
}

ProbedFile probeFile(const std::string& path, bool keepLuma) {
    ProbedFile out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    InputContextPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) {
        out.error = "no stream info";
        return out;
    }
    std::vector<CodecContextPtr> codecs;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        ProbedStream ps;
        ps.codec = avcodec_get_name(par->codec_id);
        ps.profile = par->profile;
        ps.sampleRate = par->sample_rate;
        ps.channels = par->ch_layout.nb_channels;
        ps.width = par->width;
        ps.height = par->height;
        ps.timeBaseNum = st->time_base.num;
        ps.timeBaseDen = st->time_base.den;
        ps.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        out.streams.push_back(ps);

        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        CodecContextPtr codec(dec ? avcodec_alloc_context3(dec) : nullptr);
        if (codec) {
            avcodec_parameters_to_context(codec.get(), par);
            codec->pkt_timebase = st->time_base;
            codec->err_recognition = AV_EF_EXPLODE;
            codec->thread_count = 1;
            if (avcodec_open2(codec.get(), dec, nullptr) < 0) codec.reset();
        }
        codecs.push_back(std::move(codec));
    }
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        out.packets.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration,
                               (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->size});
        if (AVCodecContext* codec = codecs[pkt->stream_index].get()) {
            if (avcodec_send_packet(codec, pkt.get()) < 0) ++out.decodeErrors;
            drain(codec, frame.get(), keepLuma, out);
        }
        av_packet_unref(pkt.get());
    }
    for (CodecContextPtr& codec : codecs) {
        if (!codec) continue;
        avcodec_send_packet(codec.get(), nullptr);
        drain(codec.get(), frame.get(), keepLuma, out);
    }
    return out;
}

std::vector<std::vector<uint8_t>> readSamples(const std::string& path, int stream) {
    std::vector<std::vector<uint8_t>> out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
    InputContextPtr fmt(raw);
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == stream) out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt.get());
    }
    return out;
}

std::vector<uint8_t> scaledLuma(const std::vector<uint8_t>& bgra, int srcWidth, int srcHeight,
                                int width, int height) {
    platform::SwsContextPtr sws(sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGRA, width, height,
                                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                               nullptr));
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (!sws || av_frame_get_buffer(f.get(), 0) < 0) return {};
    const uint8_t* src[1] = {bgra.data()};
    const int stride[1] = {srcWidth * 4};
    sws_scale(sws.get(), src, stride, 0, srcHeight, f->data, f->linesize);
    return lumaOf(f.get());
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double strongestFrequency(const std::vector<float>& samples, int sampleRate, int lo, int hi) {
    double best = 0;
    double bestPower = -1;
    for (int f = lo; f <= hi; ++f) {
        // Goertzel filter at f.
        const double w = 2.0 * std::numbers::pi * f / sampleRate;
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0;
        double s2 = 0;
        for (float x : samples) {
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

}  // namespace trevalo::test
