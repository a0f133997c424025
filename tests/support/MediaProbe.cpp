/*
 * Reads media files back through FFmpeg for test checks. probeFile demuxes every packet and
 * decodes each stream it can open. Into a ProbedFile it records stream parameters, packet timing,
 * the mean luma of each picture and the left-channel audio samples. measureSync works only from
 * that record: bright pictures become flashes and loud audio windows become beeps, a common shift
 * pairs them, and the offsets per flash give a median in milliseconds. readSamples, scaledLuma,
 * psnr and strongestFrequency are separate helpers for comparing packets, pictures and tones.
 */
#include "MediaProbe.h"

#include "ffmpeg_handles.h"

#include <algorithm>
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

// Copies plane 0 row by row because linesize can be larger than width; the result is packed as
// width*height bytes, row after row.
std::vector<uint8_t> lumaOf(const AVFrame* f) {
    std::vector<uint8_t> y(static_cast<size_t>(f->width) * f->height);
    for (int row = 0; row < f->height; ++row) {
        const uint8_t* src = f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0];
        std::copy(src, src + f->width, y.begin() + static_cast<ptrdiff_t>(row) * f->width);
    }
    return y;
}

// Mean of plane 0 over width*height pixels, so 0 to 255 for 8-bit planes.
double meanLuma(const AVFrame* f) {
    uint64_t sum = 0;
    for (int row = 0; row < f->height; ++row) {
        const uint8_t* src = f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0];
        for (int x = 0; x < f->width; ++x) sum += src[x];
    }
    return static_cast<double>(sum) / (static_cast<double>(f->width) * f->height);
}

// best_effort_timestamp counts pkt_timebase units, set to the stream's time base in probeFile:
// 3000 at 1/90000 gives 0.0333 s. NaN when unknown.
double secondsOf(const AVFrame* frame, const AVCodecContext* codec) {
    return frame->best_effort_timestamp == AV_NOPTS_VALUE
               ? std::nan("")
               : static_cast<double>(frame->best_effort_timestamp) * av_q2d(codec->pkt_timebase);
}

// Takes every frame the decoder has ready and stops at the first non-zero result, which covers
// needing more input, end of stream and errors.
void drain(AVCodecContext* codec, AVFrame* frame, bool keepLuma, ProbedFile& out) {
    while (avcodec_receive_frame(codec, frame) == 0) {
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.decodedVideoFrames;
            if (keepLuma) out.lumas.push_back(lumaOf(frame));
            out.pictures.emplace_back(secondsOf(frame, codec), meanLuma(frame));
        } else {
            ++out.decodedAudioFrames;
            // Each audio frame stores its start time and the index in audioLeft where its samples
            // begin; measureSync uses the next frame's index as this frame's end.
            out.audioFrames.emplace_back(secondsOf(frame, codec), out.audioLeft.size());
            // audioStart comes from the first frame with a known time that arrives while audioLeft
            // is still empty.
            if (out.audioLeft.empty() && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                out.audioStart =
                    static_cast<double>(frame->best_effort_timestamp) * av_q2d(codec->pkt_timebase);
            }
            // Only planar float audio adds samples (channel 0); frames in other formats are
            // counted but have zero length in audioLeft.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const auto* left = reinterpret_cast<const float*>(frame->data[0]);
                out.audioLeft.insert(out.audioLeft.end(), left, left + frame->nb_samples);
            }
        }
        // Unref lets the same frame be reused by the next receive.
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

// Index of the first stream with that codec name, or -1.
int ProbedFile::streamOf(const std::string& codec) const {
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].codec == codec) return static_cast<int>(i);
    }
    return -1;
}

ProbedFile probeFile(const std::string& path, bool keepLuma) {
    ProbedFile out;
    AVFormatContext* raw = nullptr;
    // On failure the result has the error set and no streams or packets.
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
        // A stream without a decoder keeps a null context; its packets are still recorded but
        // never decoded.
        CodecContextPtr codec(dec ? avcodec_alloc_context3(dec) : nullptr);
        if (codec) {
            avcodec_parameters_to_context(codec.get(), par);
            codec->pkt_timebase = st->time_base;
            // AV_EF_EXPLODE makes the decoder report bitstream damage as errors, which are counted
            // in decodeErrors.
            codec->err_recognition = AV_EF_EXPLODE;
            codec->thread_count = 1;
            // A decoder that fails to open is dropped, and that stream is treated as undecodable.
            if (avcodec_open2(codec.get(), dec, nullptr) < 0) codec.reset();
        }
        codecs.push_back(std::move(codec));
    }
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        // Recorded for every packet of every stream, before any decoding.
        out.packets.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration,
                               (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->size});
        if (AVCodecContext* codec = codecs[pkt->stream_index].get()) {
            // A refused packet is counted, and the decoder is still drained.
            if (avcodec_send_packet(codec, pkt.get()) < 0) ++out.decodeErrors;
            drain(codec, frame.get(), keepLuma, out);
        }
        av_packet_unref(pkt.get());
    }
    for (CodecContextPtr& codec : codecs) {
        if (!codec) continue;
        // A null packet marks the end of input, so the frames a decoder still holds come out in
        // the drain that follows.
        avcodec_send_packet(codec.get(), nullptr);
        drain(codec.get(), frame.get(), keepLuma, out);
    }
    return out;
}

// Half-open range: a flash at exactly `to` belongs to the next range.
std::vector<double> SyncFigures::offsetsBetween(double from, double to) const {
    std::vector<double> out;
    for (const auto& [flash, ms] : offsets) {
        if (flash >= from && flash < to) out.push_back(ms);
    }
    return out;
}

// Empty gives NaN; an even count averages the middle two, so {10, 20, 30, 40} gives 25.
double SyncFigures::medianOf(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// Times where a signal turns on after at least `quiet` seconds off, taken
// halfway between the last sample off and the first sample on.
std::vector<double> onsets(const std::vector<std::pair<double, bool>>& samples, double quiet) {
    std::vector<double> out;
    // Starting far in the past makes the first on-sample an onset unless it comes at or before
    // -1e9 + quiet.
    double lastOn = -1e9;
    double lastOff = -1e9;
    for (const auto& [t, on] : samples) {
        if (!on) {
            lastOff = t;
            continue;
        }
        // A run of on-samples gives one onset; with no off-sample since the last on, as after a
        // gap in the samples, the onset is t itself. Off at 1.00 and on at 1.04 give 1.02.
        if (t - lastOn > quiet) out.push_back(lastOff > lastOn ? (lastOff + t) / 2 : t);
        lastOn = t;
    }
    return out;
}

// The beep nearest to `t` within `limit`, or NaN.
double nearest(const std::vector<double>& beeps, double t, double limit) {
    double best = std::nan("");
    for (double b : beeps) {
        // While best is NaN the comparison is false, so the first beep in range is taken; after
        // that only a strictly nearer beep replaces it, and ties keep the earlier one.
        if (std::fabs(b - t) <= limit && !(std::fabs(best - t) <= std::fabs(b - t))) best = b;
    }
    return best;
}

}  // namespace

SyncFigures measureSync(const ProbedFile& file) {
    SyncFigures out;
    const double nan = std::nan("");
    out.firstVideo = out.videoEnd = out.audioStart = out.audioEnd = out.median = nan;
    // Only the first H.264 and the first AAC stream are measured.
    const int video = file.streamOf("h264");
    const int audio = file.streamOf("aac");
    std::vector<std::pair<double, bool>> pictures;
    // A picture counts as bright above mean luma 128; a flash needs more than 0.5 s since the last
    // bright picture.
    for (const auto& [t, mean] : file.pictures) pictures.emplace_back(t, mean > 128);
    out.flashes = onsets(pictures, 0.5);
    if (video >= 0 && !file.pictures.empty()) {
        const ProbedStream& vs = file.streams[static_cast<size_t>(video)];
        const double tick = static_cast<double>(vs.timeBaseNum) / vs.timeBaseDen;
        const auto packets = file.packetsOf(video);
        out.firstVideo = file.pictures.front().first;
        out.videoEnd = file.pictures.back().first;
        // The end of video adds the duration of the last video packet in demux order to the time
        // of the last decoded picture.
        if (!packets.empty()) out.videoEnd += static_cast<double>(packets.back().duration) * tick;
    }
    if (audio >= 0 && !file.audioFrames.empty()) {
        const int rate = file.streams[static_cast<size_t>(audio)].sampleRate;
        std::vector<std::pair<double, bool>> sound;
        constexpr size_t kWindow = 64;  // 2 ms at 32000 Hz
        for (size_t k = 0; k < file.audioFrames.size(); ++k) {
            const auto [start, first] = file.audioFrames[k];
            // Frame k's samples run from its start index to the next frame's, and the last frame's
            // run to the end of audioLeft.
            const size_t end = k + 1 < file.audioFrames.size() ? file.audioFrames[k + 1].second
                                                               : file.audioLeft.size();
            for (size_t i = first; i < end; i += kWindow) {
                float peak = 0;
                for (size_t j = i; j < std::min(end, i + kWindow); ++j)
                    peak = std::max(peak, std::fabs(file.audioLeft[j]));
                // A window is loud when its peak passes 0.1; at 48000 Hz a window starting 480
                // samples into a frame is timed at start + 0.01 s.
                sound.emplace_back(start + static_cast<double>(i - first) / rate, peak > 0.1f);
            }
            if (k == 0) out.audioStart = start;
            // Updated each frame, so it ends as the last frame's start plus its sample count
            // divided by the rate.
            out.audioEnd = start + static_cast<double>(end - first) / rate;
        }
        out.beeps = onsets(sound, 0.5);
        // quietFrom marks where the current quiet run began, and 1e300 means sound is on; each run
        // of at least 50 ms is recorded, and the trailing run is checked after the loop.
        double quietFrom = out.audioStart;
        for (const auto& [t, on] : sound) {
            if (on) {
                if (t - quietFrom >= 0.05) out.silences.emplace_back(quietFrom, t);
                quietFrom = 1e300;
            } else if (quietFrom > t) {
                quietFrom = t;
            }
        }
        if (out.audioEnd - quietFrom >= 0.05) out.silences.emplace_back(quietFrom, out.audioEnd);
    }
    // Each flash and beep pair less than 3 s apart proposes a shift; its score counts the flashes
    // with a beep within 60 ms once shifted, and a tie keeps the shift of smaller size.
    int bestScore = 0;
    for (double f : out.flashes) {
        for (double b : out.beeps) {
            const double shift = b - f;
            if (std::fabs(shift) > 3) continue;
            int score = 0;
            for (double g : out.flashes)
                score += std::isnan(nearest(out.beeps, g + shift, 0.06)) ? 0 : 1;
            if (score > bestScore ||
                (score == bestScore && std::fabs(shift) < std::fabs(out.shift))) {
                bestScore = score;
                out.shift = shift;
            }
        }
    }
    std::vector<double> all;
    for (double f : out.flashes) {
        // Each flash takes the nearest beep within 250 ms of where the shift puts it; flash 2.000
        // with beep 2.040 gives +40 ms, and flashes without a beep are left out.
        const double b = nearest(out.beeps, f + out.shift, 0.25);
        if (std::isnan(b)) continue;
        out.offsets.emplace_back(f, (b - f) * 1000);
        all.push_back((b - f) * 1000);
    }
    out.median = SyncFigures::medianOf(all);
    return out;
}

// Raw packet payloads of one stream in demux order; empty when the file cannot be opened.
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

// Converts packed BGRA (4 bytes a pixel, so a stride of srcWidth*4) to YUV420P at the target size
// with bilinear scaling, and keeps only luma, in the same layout as lumaOf gives for decoded
// frames.
std::vector<uint8_t> scaledLuma(const std::vector<uint8_t>& bgra, int srcWidth, int srcHeight,
                                int width, int height) {
    platform::SwsContextPtr sws(sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGRA, width, height,
                                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                               nullptr));
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // The buffer is allocated only after format and size are set; any failure gives an empty
    // vector.
    if (!sws || av_frame_get_buffer(f.get(), 0) < 0) return {};
    const uint8_t* src[1] = {bgra.data()};
    const int stride[1] = {srcWidth * 4};
    sws_scale(sws.get(), src, stride, 0, srcHeight, f->data, f->linesize);
    return lumaOf(f.get());
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Different sizes or empty input give 0.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    // Identical inputs give 99 in place of an infinite value; an MSE of 1 gives 10*log10(65025),
    // about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Tries each whole frequency from lo to hi in Hz and returns the first with the highest power; lo
// greater than hi gives 0. The cost is one pass over the samples for each frequency.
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
        // Squared magnitude of the filter output at f, from the last two states.
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

}  // namespace trevalo::test
