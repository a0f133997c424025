/*
 * Test helpers that inspect MP4 output at two levels: raw parsing of the file bytes, and decoding
 * through the FFmpeg libraries. boxesIn walks sibling boxes between two offsets, and findAvcC uses
 * child to descend a fixed box path to the avcC payload. scanNals splits length-prefixed NAL units
 * and counts pictures. probeVideo demuxes and decodes stream 0, recording packet timing and the
 * luma planes of decoded frames. scaledLuma builds a comparable luma plane from a BGRA image, and
 * psnr scores two planes against each other.
 */
#include "Mp4Inspect.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace trevalo::test {
namespace {

// Deleters for unique_ptr: these FFmpeg free functions take a pointer-to-pointer, so each one
// passes the address of its own copy of the pointer.
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Big-endian read with no bounds check, so the caller must guarantee at + 3 < b.size(); bytes 00
// 00 00 18 give 24.
uint32_t be32(const std::vector<uint8_t>& b, uint64_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

uint64_t be64(const std::vector<uint8_t>& b, uint64_t at) {
    return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

// Searches only the parent's payload, starting skip bytes past its header, and returns the first
// box of the requested type.
std::optional<Box> child(const std::vector<uint8_t>& bytes, const Box& parent, uint64_t skip,
                         const std::string& type) {
    for (const Box& b :
         boxesIn(bytes, parent.offset + parent.header + skip, parent.offset + parent.size)) {
        if (b.type == type) return b;
    }
    return std::nullopt;
}

// Copies plane 0 row by row so linesize padding is dropped: with width 100 and linesize 128, each
// row contributes 100 bytes to the packed width*height buffer.
void keepLuma(const AVFrame* f, ProbedVideo& out) {
    std::vector<uint8_t> y(static_cast<size_t>(f->width) * f->height);
    for (int row = 0; row < f->height; ++row) {
        const uint8_t* src = f->data[0] + static_cast<ptrdiff_t>(row) * f->linesize[0];
        std::copy(src, src + f->width, y.begin() + static_cast<ptrdiff_t>(row) * f->width);
    }
    out.lumas.push_back(std::move(y));
}

}  // namespace

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A size field of 1 means a 64-bit size follows the type and the header is 16 bytes; 0 means the
// box runs to end. Stopping when size < header rejects corrupt sizes and keeps a zero size from
// looping forever. For example, size 0x18 at offset 0 puts the next box at 24.
std::vector<Box> boxesIn(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
    std::vector<Box> out;
    uint64_t at = begin;
    end = std::min<uint64_t>(end, bytes.size());
    while (at + 8 <= end) {
        Box b;
        b.offset = at;
        b.sizeField = be32(bytes, at);
        b.type.assign(bytes.begin() + static_cast<ptrdiff_t>(at) + 4,
                      bytes.begin() + static_cast<ptrdiff_t>(at) + 8);
        if (b.sizeField == 1) {
            if (at + 16 > end) break;
            b.header = 16;
            b.size = be64(bytes, at + 8);
        } else {
            b.size = b.sizeField == 0 ? end - at : b.sizeField;
        }
        if (b.size < b.header) break;
        out.push_back(b);
        at += b.size;
    }
    return out;
}

// If several moov boxes exist, the last one is used; only the first trak, stsd entry and avc1
// entry are followed.
std::optional<std::vector<uint8_t>> findAvcC(const std::vector<uint8_t>& bytes) {
    std::optional<Box> box;
    for (const Box& b : topLevelBoxes(bytes)) {
        if (b.type == "moov") box = b;
    }
    // stsd: version, flags and entry count precede the entries; avc1: 78 bytes
    // of visual sample entry precede its boxes.
    const std::pair<const char*, uint64_t> path[] = {
        {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsd", 0}, {"avc1", 8}, {"avcC", 78}};
    // Each skip is applied inside the current box while searching for the next type. Searching for
    // avc1 skips 8 bytes of stsd, and searching for avcC skips 78 bytes of avc1.
    for (const auto& [type, skip] : path) {
        if (!box) return std::nullopt;
        box = child(bytes, *box, skip, type);
    }
    // The declared size can exceed the file (a 64-bit size, or a truncated file), so the copy is
    // refused rather than reading past the end.
    if (!box || box->offset + box->size > bytes.size()) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(box->offset + box->header),
                                bytes.begin() + static_cast<ptrdiff_t>(box->offset + box->size));
}

NalScan scanNals(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
    NalScan out;
    uint64_t at = begin;
    end = std::min<uint64_t>(end, bytes.size());
    // Requires at least one byte after the 4-byte length. Scanning stops at a zero length or a
    // truncated unit. consumed counts only complete units, so a length of 5 at begin yields
    // consumed 9.
    while (at + 4 < end) {
        const uint32_t length = be32(bytes, at);
        if (length == 0 || at + 4 + length > end) break;
        const uint8_t header = bytes[at + 4];
        const int type = header & 0x1f;
        out.types.push_back(type);
        // first_mb_in_slice is ue(v); its value is 0 exactly when the first bit is 1.
        if ((type == 1 || type == 5) && length > 1 && (bytes[at + 5] & 0x80)) ++out.pictures;
        at += 4 + length;
        out.consumed = at - begin;
    }
    return out;
}

ProbedVideo probeVideo(const std::string& path) {
    ProbedVideo out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    std::unique_ptr<AVFormatContext, InputClose> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0 || fmt->nb_streams < 1) {
        out.error = "no stream";
        return out;
    }
    const AVStream* st = fmt->streams[0];
    const AVCodecParameters* par = st->codecpar;
    out.codec = avcodec_get_name(par->codec_id);
    out.width = par->width;
    out.height = par->height;
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    std::unique_ptr<AVCodecContext, CodecFree> codec(dec ? avcodec_alloc_context3(dec) : nullptr);
    if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0) {
        out.error = "no decoder";
        return out;
    }
    // AV_EF_EXPLODE makes the decoder fail on bitstream errors, and decoding runs on one thread.
    codec->err_recognition = AV_EF_EXPLODE;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), dec, nullptr) < 0) {
        out.error = "cannot open the decoder";
        return out;
    }
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // With a time_base of 1/90000, a pts of 9000 becomes 100 ms.
    const double msPerTick = 1000.0 * av_q2d(st->time_base);
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            keepLuma(frame.get(), out);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == 0) {
            // The packet is recorded before decoding, so a packet that fails to send still appears
            // in packets and is counted in decodeErrors.
            out.packets.push_back({static_cast<double>(pkt->pts) * msPerTick,
                                   static_cast<double>(pkt->dts) * msPerTick,
                                   (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->size});
            if (avcodec_send_packet(codec.get(), pkt.get()) < 0) ++out.decodeErrors;
            drain();
        }
        av_packet_unref(pkt.get());
    }
    // A null packet puts the decoder into drain mode, so the final drain collects buffered frames.
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    return out;
}

// Converts tightly packed BGRA rows (4 bytes per pixel) to YUV420P at the target size with
// bilinear scaling and keeps only the Y plane. Returns empty if setup fails.
std::vector<uint8_t> scaledLuma(const std::vector<uint8_t>& bgra, int srcWidth, int srcHeight,
                                int width, int height) {
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (!sws || av_frame_get_buffer(f.get(), 0) < 0) return {};
    const uint8_t* src[1] = {bgra.data()};
    const int stride[1] = {srcWidth * 4};
    sws_scale(sws.get(), src, stride, 0, srcHeight, f->data, f->linesize);
    ProbedVideo holder;
    keepLuma(f.get(), holder);
    return holder.lumas.front();
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Returns 0 for mismatched or empty inputs and 99 for identical ones. An MSE of 1 gives
    // 10·log10(65025) ≈ 48.13 dB.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace trevalo::test
