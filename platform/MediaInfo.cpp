/*
 * Reads media files through FFmpeg after a non-blocking open and fstat confirm a regular file.
 * mediaDuration and mediaFacts report the container's stated duration and probe the streams only
 * when the header gives none. thumbnailAt seeks near the requested time and decodes the best video
 * stream until a frame at or after that time appears. It converts that frame with swscale to BGRA
 * at a size fitted to the bounds, then turns it by the stream's display rotation. Failures return
 * empty images or zero values.
 */
#include "MediaInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>

#include "ffmpeg_handles.h"

extern "C" {
#include <libavutil/display.h>
}

namespace trevalo::platform {
namespace {

// A descriptor closed when the object goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A failed open's -1 is stored as is, so the destructor skips it.
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The size of `path` when it is a regular file; nullopt for anything else.
// The open does not wait for a FIFO's writer, so a FIFO or a device is
// turned away at once.
std::optional<uint64_t> regularFileSize(const std::string& path) {
    // O_NOCTTY keeps a terminal path from becoming the controlling terminal while it is probed.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    // Type and size come from the descriptor just opened, not from a second lookup of the path.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

InputContextPtr openInput(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    return InputContextPtr(raw);
}

// The clockwise display rotation of the stream: 0, 90, 180 or 270 degrees.
int rotationOf(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    // The library reports a counter-clockwise angle, hence the minus: -90 becomes 90 clockwise.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    // Rounds to the nearest quarter turn and folds into [0, 360): an angle of -89.6 gives
    // lround(-0.996) = -1, then -90 % 360 = -90, then 270.
    int degrees = static_cast<int>(std::lround(angle / 90.0)) * 90 % 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

// Turns a BGRA image clockwise by `degrees` (a multiple of 90).
Image rotated(const Image& src, int degrees) {
    if (degrees == 0) return src;
    Image dst;
    // Quarter turns swap width and height; the pixel count stays the same, so the buffer size
    // carries over.
    const bool swap = degrees != 180;
    dst.width = swap ? src.height : src.width;
    dst.height = swap ? src.width : src.height;
    dst.bgra.resize(src.bgra.size());
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            int dx = 0;
            int dy = 0;
            if (degrees == 90) {
                // At 90 degrees pixel (x, y) goes to column height-1-y, row x: in a 4x2 image,
                // (0,0) lands at (1,0) of the 2x4 result.
                dx = src.height - 1 - y;
                dy = x;
            } else if (degrees == 180) {
                dx = src.width - 1 - x;
                dy = src.height - 1 - y;
            } else {
                dx = y;
                dy = src.width - 1 - x;
            }
            std::copy_n(&src.bgra[(static_cast<size_t>(y) * src.width + x) * 4], 4,
                        &dst.bgra[(static_cast<size_t>(dy) * dst.width + dx) * 4]);
        }
    }
    return dst;
}

// The output size for a frame shown at displayWidth x height, fitted in the bounds.
void fitSize(int displayWidth, int height, int maxWidth, int maxHeight, int& outWidth,
             int& outHeight) {
    double scale = 1.0;
    // Scale starts at 1 and each positive bound can only lower it, so frames only shrink:
    // 1920x1080 within 320x320 gives min(1, 0.1667, 0.296), so 320x180.
    if (maxWidth > 0) scale = std::min(scale, static_cast<double>(maxWidth) / displayWidth);
    if (maxHeight > 0) scale = std::min(scale, static_cast<double>(maxHeight) / height);
    // At least one pixel, so a very thin frame never gives a zero size.
    outWidth = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
    outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
}

// Scales a decoded frame into a BGRA image of the given size.
Image toBgra(const AVFrame* frame, int width, int height) {
    Image image;
    SwsContextPtr sws(sws_getContext(frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), width, height,
                                     AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // Without a scaler the image stays empty, with width and height 0.
    if (!sws) return image;
    image.bgra.resize(static_cast<size_t>(width) * height * 4);
    uint8_t* dst[1] = {image.bgra.data()};
    // Rows are packed without padding, matching the buffer size above.
    const int stride[1] = {width * 4};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
    image.width = width;
    image.height = height;
    return image;
}

Image extractFrame(const std::string& path, double seconds, int maxWidth, int maxHeight) {
    if (!regularFileSize(path)) return {};
    InputContextPtr input = openInput(path);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0) return {};
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return {};
    AVStream* stream = input->streams[index];
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return {};
    }
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // The target is in stream ticks from the stream's start time: with time base 1/90000, start 0
    // and 2.5 s, 2500000 microseconds rescale to 225000. Negative seconds count as 0.
    const int64_t target = start + av_rescale_q(std::llround(std::max(0.0, seconds) * AV_TIME_BASE),
                                                AV_TIME_BASE_Q, stream->time_base);
    // A backward seek lands on a key frame at or before the target, so decoding can build up to
    // it; at the very start no seek is made.
    if (target > start) av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return {};
    bool draining = false;
    // The decoder is pulled first and fed only on EAGAIN. Packets of the chosen stream are sent
    // and others dropped. At end of input a null packet drains it, and any later EAGAIN or EOF
    // gives an empty image.
    while (true) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            const int64_t ts = frame->best_effort_timestamp;
            // Frames before the target are decoded only to reach it; a frame without a timestamp
            // is accepted.
            if (ts != AV_NOPTS_VALUE && ts < target) {
                av_frame_unref(frame.get());
                continue;
            }
            const AVRational sar = frame->sample_aspect_ratio;
            int displayWidth = frame->width;
            // Non-square pixels change the shown width: 720 wide with a 32/27 ratio shows as
            // lround(853.33) = 853.
            if (sar.num > 0 && sar.den > 0) {
                displayWidth =
                    std::max(1, static_cast<int>(std::lround(frame->width * av_q2d(sar))));
            }
            const int rotation = rotationOf(stream);
            const bool swap = rotation == 90 || rotation == 270;
            int width = 0, height = 0;
            // Fit the turned picture: swap the bounds, scale, then turn.
            fitSize(displayWidth, frame->height, swap ? maxHeight : maxWidth,
                    swap ? maxWidth : maxHeight, width, height);
            return rotated(toBgra(frame.get(), width, height), rotation);
        }
        if (received == AVERROR_EOF || draining) return {};
        if (received != AVERROR(EAGAIN)) return {};
        const int read = av_read_frame(input.get(), packet.get());
        if (read < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
}

// The duration stated by an opened input, in seconds; 0 when it states none.
double durationOf(AVFormatContext* input) {
    // Streams are probed only when the header states no duration; a failed probe gives 0.
    if (input->duration == AV_NOPTS_VALUE && avformat_find_stream_info(input, nullptr) < 0) {
        return 0.0;
    }
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0) return 0.0;
    return static_cast<double>(input->duration) / AV_TIME_BASE;
}

}  // namespace

double mediaDuration(const std::string& path) {
    if (!regularFileSize(path)) return 0.0;
    InputContextPtr input = openInput(path);
    return input ? durationOf(input.get()) : 0.0;
}

MediaFacts mediaFacts(const std::string& path) {
    MediaFacts facts;
    const std::optional<uint64_t> size = regularFileSize(path);
    // size is filled for any regular file even when FFmpeg then cannot open it, leaving readable
    // false and duration 0.
    if (!size) return facts;
    facts.size = *size;
    InputContextPtr input = openInput(path);
    if (!input) return facts;
    facts.readable = true;
    facts.duration = durationOf(input.get());
    return facts;
}

Image thumbnailAt(const std::string& path, double seconds, int maxWidth, int maxHeight) {
    try {
        return extractFrame(path, seconds, maxWidth, maxHeight);
    } catch (const std::exception&) {
        return {};  // out of memory for the pixels
    }
}

}  // namespace trevalo::platform
