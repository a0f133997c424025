/*
 * Decodes one in-memory PNG or JPEG with FFmpeg, converts it to BGRA at its own size with
 * libswscale and premultiplies the colours by alpha. Any failure returns the default Image, with
 * zero width and height and no pixels.
 */
#include "ImageLoader.h"

#include "ffmpeg_handles.h"

namespace trevalo::platform {
namespace {

// Finds the decoder from the file signature: PNG, else JPEG.
const AVCodec* decoderFor(const uint8_t* data, size_t size) {
    // Only the PNG signature and the three opening JPEG bytes are recognised; any other data gets
    // no decoder.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (size >= 8 && std::equal(kPng, kPng + 8, data)) return avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        return avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    }
    return nullptr;
}

}  // namespace

Image decodeImage(const uint8_t* data, size_t size) {
    Image image;
    // A null pointer is treated like unrecognised data.
    const AVCodec* codec = data ? decoderFor(data, size) : nullptr;
    if (!codec) return image;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!ctx || !packet || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0) return image;
    // The packet borrows the caller's bytes, so data must stay valid until decoding ends; size is
    // narrowed to int.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    // One packet in, one frame out: the image must decode in a single step.
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0 ||
        avcodec_receive_frame(ctx.get(), frame.get()) < 0 || frame->width <= 0 ||
        frame->height <= 0) {
        return image;
    }
    const int w = frame->width;
    const int h = frame->height;
    // Same size in and out, so SWS_POINT only converts the pixel format.
    SwsContextPtr sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return image;
    image.bgra.resize(static_cast<size_t>(w) * h * 4);
    uint8_t* dst[1] = {image.bgra.data()};
    const int stride[1] = {w * 4};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, stride);
    // Premultiplies with rounding: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    for (size_t i = 0; i < image.bgra.size(); i += 4) {
        const unsigned a = image.bgra[i + 3];
        for (size_t c = 0; c < 3; ++c)
            image.bgra[i + c] = static_cast<uint8_t>((image.bgra[i + c] * a + 127) / 255);
    }
    image.width = w;
    image.height = h;
    return image;
}

}  // namespace trevalo::platform
