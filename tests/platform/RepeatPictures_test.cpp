/*
 * Checks that the QP RepeatPictures reads from each unit matches libx264's own. Each case encodes
 * twelve synthetic 320x240 grey frames with a fixed QP or a bit rate, in one slice or several.
 * Every packet is passed through RepeatPictures::pass after the encoder's global headers have
 * configured it. The reported QP must equal the one in the packet's quality side data, for key
 * frames and predicted pictures. A unit with no slice must report -1.
 */
#include "RepeatPictures.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "SyntheticMedia.h"
#include "ffmpeg_handles.h"

namespace trevalo::test {
namespace {

using platform::RepeatPictures;

struct QpCase {
    const char* name;
    const char* params;  // libx264's own options
    // When bitRate is 0, ctx->bit_rate is left unset and the QP comes from params.
    int bitRate;         // 0: a constant QP from params
};

void PrintTo(const QpCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitQp : public ::testing::TestWithParam<QpCase> {};

// The QP read from each unit's slice headers is the one libx264 reports for
// the picture, key frames and P pictures alike, in one slice or several.
TEST_P(UnitQp, IsTheEncodersOwn) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    const QpCase& c = GetParam();
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    platform::CodecContextPtr codec(avcodec_alloc_context3(x264));
    AVCodecContext* ctx = codec.get();
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 1000};
    ctx->framerate = {20, 1};
    // With a GOP of 5 and no B-frames, the twelve frames hold at least two key frames and mostly P
    // pictures, which the counts below check.
    ctx->gop_size = 5;
    ctx->max_b_frames = 0;
    // Puts the global headers in extradata, which configure needs before any packet.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (c.bitRate > 0) ctx->bit_rate = c.bitRate;
    // Shifts the encoder's own log messages down from info to verbose.
    ctx->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "x264-params", c.params, 0);
    const int opened = avcodec_open2(ctx, x264, &options);
    av_dict_free(&options);
    ASSERT_EQ(opened, 0);

    RepeatPictures repeats;
    ASSERT_TRUE(repeats.configure(ctx->extradata, ctx->extradata_size));
    platform::FramePtr frame(av_frame_alloc());
    frame->format = ctx->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4);
    platform::PacketPtr packet(av_packet_alloc());
    std::vector<uint8_t> unit;
    int keys = 0;
    int predicted = 0;
    for (int i = 0; i < 12; ++i) {
        synth::drawBgra(i * 7, kWidth, kHeight, bgra.data());
        ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                frame->data[0][y * frame->linesize[0] + x] = bgra[(size_t(y) * kWidth + x) * 4 + 1];
        // Both chroma planes, each half size in both directions, are set to the neutral value 128.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < kHeight / 2; ++y)
                std::fill_n(frame->data[p] + y * frame->linesize[p], kWidth / 2, uint8_t(128));
        // With a time base of 1/1000, 50 ticks per frame gives 20 frames a second, matching
        // framerate.
        frame->pts = i * 50;
        ASSERT_EQ(avcodec_send_frame(ctx, frame.get()), 0);
        while (avcodec_receive_packet(ctx, packet.get()) == 0) {
            size_t statsSize = 0;
            const uint8_t* stats =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_QUALITY_STATS, &statsSize);
            ASSERT_GE(statsSize, 4u);
            // The side data begins with the picture's quality as a little-endian 32-bit lambda,
            // and dividing by FF_QP2LAMBDA gives the QP.
            const int lambda = stats[0] | stats[1] << 8 | stats[2] << 16 | stats[3] << 24;
            ASSERT_TRUE(repeats.pass(packet->data, packet->size, &unit)) << i;
            EXPECT_EQ(repeats.qp(), lambda / FF_QP2LAMBDA) << "frame " << i;
            (packet->flags & AV_PKT_FLAG_KEY ? keys : predicted)++;
            av_packet_unref(packet.get());
        }
    }
    EXPECT_GE(keys, 2);
    EXPECT_GE(predicted, 8);
    // A unit without a slice has no QP.
    const uint8_t delimiter[] = {0, 0, 0, 1, 0x09, 0xf0};
    // The unit must still pass, but its QP must be -1.
    ASSERT_TRUE(repeats.pass(delimiter, sizeof delimiter, &unit));
    EXPECT_EQ(repeats.qp(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    RepeatPictures, UnitQp,
    ::testing::Values(QpCase{"lowest", "qp=0", 0}, QpCase{"middle_two_slices", "qp=23:slices=2", 0},
                      QpCase{"high_four_slices", "qp=45:threads=1:slices=4", 0},
                      QpCase{"bit_rate", "slices=2", 300000},
                      QpCase{"bit_rate_deblocking", "deblock=-2,1", 300000}),
    [](const ::testing::TestParamInfo<QpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo::test
