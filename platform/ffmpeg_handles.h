// Owning handles for the FFmpeg objects of the platform media code (and of
// the tools and tests that read media back).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace trevalo::platform {

// An output context together with its opened file.
struct OutputContextCloser {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextCloser>;

// An input context opened with avformat_open_input.
struct InputContextCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextCloser>;

struct CodecContextFree {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct SwsContextFree {
    void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

// Holds the dictionary through its address, as the av_dict_* calls want it.
class Dictionary {
  public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&dict_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    int set(const char* key, const char* value) { return av_dict_set(&dict_, key, value, 0); }
    AVDictionary** address() { return &dict_; }

  private:
    AVDictionary* dict_ = nullptr;
};

}  // namespace trevalo::platform
