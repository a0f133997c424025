#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "EngineFixture.h"
#include "MediaProbe.h"
#include "SyntheticMedia.h"
#include "TorvaneEngine.h"
#include "torvane.h"
#include "torvane_video.h"

namespace trevalo::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 20;
constexpr int kKeyInterval = 20;

class Mp4 : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        path_ = file("rec.mp4").string();
        ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, kFps, kAudioBitrate, kSampleRate,
                               kChannels, nullptr, path_.c_str()),
                  TORVANE_OK);
        ASSERT_EQ(torvane_set_callback(onCallback), TORVANE_OK);
        ASSERT_EQ(source_.error(), "");
    }

    int pushUnit(uint32_t ms) {
        EXPECT_TRUE(source_.next(unit_));
        return torvane_push_video(unit_.data(), static_cast<int32_t>(unit_.size()), ms);
    }

    // One 12804-byte block of the 440 Hz sine.
    int pushAudioBlock() {
        const int frames = kPcmBlock / 4;
        const auto pcm = synth::sineStereo(440.0, kSampleRate, frames, audioFrames_);
        audioFrames_ += frames;
        std::vector<uint8_t> bytes(kPcmBlock);
        std::memcpy(bytes.data(), pcm.data(), bytes.size());
        return torvane_push_audio(bytes.data(), kPcmBlock);
    }

    ProbedFile finish() {
        torvane_release();
        return probeFile(path_);
    }

    std::string path_;
    synth::H264Source source_{kWidth, kHeight, kFps, 800000, kKeyInterval};
    std::vector<uint8_t> unit_;
    int64_t audioFrames_ = 0;
};

TEST_F(Mp4, RealStreamGivesAPlayableFile) {
    constexpr int kUnits = 60;
    for (int i = 0; i < kUnits; ++i) {
        ASSERT_EQ(pushUnit(1000 + 50 * i), 0) << i;
        if (i % 2 == 1) {
            ASSERT_EQ(pushAudioBlock(), 0);
        }
    }
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.streams.size(), 2u);

    const ProbedStream& a = f.streams[0];
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, kSampleRate);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.profile, FF_PROFILE_AAC_HE);

    const ProbedStream& v = f.streams[1];
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, kWidth);
    EXPECT_EQ(v.height, kHeight);
    EXPECT_EQ(v.timeBaseNum, 1);
    EXPECT_EQ(v.timeBaseDen, 10240);

    // N pushes give N - 1 packets; the unit at 1000 + 50 k ms has pts 10240 + 512 k.
    const auto video = f.packetsOf(1);
    ASSERT_EQ(video.size(), static_cast<size_t>(kUnits - 1));
    for (size_t k = 0; k < video.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(video[k].pts, 10240 + 512 * static_cast<int64_t>(k));
        EXPECT_EQ(video[k].dts, video[k].pts);
        EXPECT_EQ(video[k].duration, 512);
        // Units that began with parameter sets are key frames.
        EXPECT_EQ(video[k].key, k % kKeyInterval == 0);
    }

    const auto audio = f.packetsOf(0);
    ASSERT_GT(audio.size(), 20u);
    // Frames of 2048 samples back to back. The first starts the encoder's
    // delay before the first block's first sample, which was taken one block
    // (3201 samples) before it arrived, right after the engine started.
    const int64_t delay = 5058;  // fdk-aac, HE-AAC at 32000 Hz
    EXPECT_LE(audio[0].pts, -(delay + 3201) + 32000 / 2);
    EXPECT_GE(audio[0].pts, -(delay + 3201));
    for (size_t k = 0; k < audio.size(); ++k) {
        EXPECT_EQ(audio[k].pts - audio[0].pts, 2048 * static_cast<int64_t>(k)) << k;
        // The last one ends where the edit that hides the delay ends.
        if (k + 1 < audio.size()) EXPECT_EQ(audio[k].duration, 2048) << k;
    }
    EXPECT_EQ(f.decodeErrors, 0);
    EXPECT_EQ(f.decodedVideoFrames, kUnits - 1);
    // Frames that end before the file's start are skipped by the reader.
    EXPECT_GE(static_cast<size_t>(f.decodedAudioFrames), audio.size() * 3 / 4);
    EXPECT_LE(static_cast<size_t>(f.decodedAudioFrames), audio.size());

    ASSERT_GT(f.audioLeft.size(), 64000u);
    const std::vector<float> second(f.audioLeft.begin() + 32000, f.audioLeft.begin() + 64000);
    EXPECT_NEAR(strongestFrequency(second, kSampleRate, 100, 2000), 440.0, 2.0);
    EXPECT_TRUE(callbackCodes().empty());
}

TEST_F(Mp4, FirstUnitFillsAnnexBExtradataAndIsHeld) {
    ASSERT_EQ(pushUnit(1000), 0);
    TorvaneEngine* e = torvane::current_engine();
    const AVCodecParameters* par = e->video_stream->codecpar;
    int32_t sps = 0;
    int32_t pps = 0;
    ASSERT_EQ(torvane_find_param_sets(unit_.data(), static_cast<int32_t>(unit_.size()), &sps, &pps),
              1);
    ASSERT_EQ(par->extradata_size, sps + pps);
    EXPECT_EQ(std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size),
              std::vector<uint8_t>(unit_.begin(), unit_.begin() + sps + pps));
    EXPECT_EQ(std::vector<uint8_t>(par->extradata, par->extradata + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    // The held frame is the IDR slice without the parameter sets.
    EXPECT_EQ(e->held.length, static_cast<int32_t>(unit_.size()) - sps - pps);
    EXPECT_TRUE(e->held.key);
    EXPECT_EQ(e->held.pts, 10240);
    EXPECT_EQ(e->frames_written.load(), 1);
}

TEST_F(Mp4, AudioCountsFromTheFirstHeldVideoFrame) {
    // Before any video unit: discarded.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(pushAudioBlock(), 0);
    EXPECT_EQ(torvane::current_engine()->pcm_fill, 0);
    ASSERT_EQ(pushUnit(0), 0);
    // Between the first and the second unit: written.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(pushAudioBlock(), 0);
    ASSERT_EQ(pushUnit(50), 0);
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.packetsOf(1).size(), 1u);
    EXPECT_GE(f.packetsOf(0).size(), 8u);
    EXPECT_EQ(f.decodeErrors, 0);
}

TEST_F(Mp4, EmptyUnitIsHeldLikeAnyOther) {
    ASSERT_EQ(pushUnit(0), 0);
    ASSERT_EQ(pushUnit(50), 0);
    const uint8_t none[1] = {};
    ASSERT_EQ(torvane_push_video(none, 0, 100), 0);
    TorvaneEngine* e = torvane::current_engine();
    EXPECT_EQ(e->held.length, 0);
    EXPECT_FALSE(e->held.key);
    EXPECT_EQ(e->held.pts, 1024);
    // Writing the empty frame is accepted; the file stays decodable.
    ASSERT_EQ(pushUnit(150), 0);
    ASSERT_EQ(pushUnit(200), 0);
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    // The muxer drops the empty sample; the neighbours keep their times. The
    // file holds no audio, so its only track is the video.
    const auto video = f.packetsOf(f.streamOf("h264"));
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[1].pts, 512);
    EXPECT_EQ(video[2].pts, 1536);
    EXPECT_TRUE(callbackCodes().empty());
}

TEST_F(Mp4, WriteErrorReachesTheCallbackAndTheEngineGoesOn) {
    ASSERT_EQ(pushUnit(0), 0);
    ASSERT_EQ(pushUnit(50), 0);
    ASSERT_EQ(pushUnit(50), 0);   // writes the frame of 50 ms with duration 0
    const int rc = pushUnit(50);  // its held twin repeats that time: the muxer refuses it
    EXPECT_LT(rc, 0);
    ASSERT_EQ(callbackCodes(), std::vector<int>{rc});
    // The engine keeps going; later frames with rising times are written.
    EXPECT_NE(pushUnit(100), 0);  // the held frame still carries 50 ms
    for (int i = 3; i < 10; ++i) EXPECT_EQ(pushUnit(50 * i), 0) << i;
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
}

TEST_F(Mp4, NullCallbackOnlyReturnsTheError) {
    ASSERT_EQ(torvane_set_callback(nullptr), TORVANE_OK);
    ASSERT_EQ(pushUnit(0), 0);
    ASSERT_EQ(pushUnit(50), 0);
    ASSERT_EQ(pushUnit(50), 0);
    EXPECT_LT(pushUnit(50), 0);
    EXPECT_TRUE(callbackCodes().empty());
}

}  // namespace
}  // namespace trevalo::test
