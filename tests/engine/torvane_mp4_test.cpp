#include <algorithm>
#include <cmath>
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

    // One 12804-byte block of the 440 Hz sine whose first sample was
    // captured at `ms` on the video's clock.
    int pushAudioBlock(int64_t ms) {
        const int frames = kPcmBlock / 4;
        const auto pcm = synth::sineStereo(440.0, kSampleRate, frames, audioFrames_);
        audioFrames_ += frames;
        std::vector<uint8_t> bytes(kPcmBlock);
        std::memcpy(bytes.data(), pcm.data(), bytes.size());
        return torvane_push_audio_at(bytes.data(), kPcmBlock, ms);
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
        // 100 ms blocks of sound from 1000 ms on, ahead of the video.
        while (audioFrames_ * 1000 / kSampleRate < 50 * i + 500) {
            ASSERT_EQ(pushAudioBlock(1000 + audioFrames_ * 1000 / kSampleRate), 0);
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

    // Frames of 2048 samples back to back, from the first video unit's time
    // (1000 ms) to the last one's (3950 ms), neither before nor past them.
    const auto audio = f.packetsOf(0);
    ASSERT_GT(audio.size(), 20u);
    EXPECT_LE(audio.front().pts, 32000);
    EXPECT_GT(audio.front().pts, 32000 - 2048);
    for (size_t k = 0; k < audio.size(); ++k) {
        EXPECT_EQ(audio[k].pts - audio[0].pts, 2048 * static_cast<int64_t>(k)) << k;
    }
    const int64_t end = audio.back().pts + 2048;
    EXPECT_LE(end, 3950 * 32);
    EXPECT_GT(end, 3950 * 32 - 2048);
    EXPECT_EQ(f.decodeErrors, 0);
    EXPECT_EQ(f.decodedVideoFrames, kUnits - 1);
    EXPECT_GE(static_cast<size_t>(f.decodedAudioFrames), audio.size() * 3 / 4);
    EXPECT_LE(static_cast<size_t>(f.decodedAudioFrames), audio.size());

    ASSERT_GT(f.audioLeft.size(), 64000u);
    const std::vector<float> second(f.audioLeft.begin() + 32000, f.audioLeft.begin() + 64000);
    EXPECT_NEAR(strongestFrequency(second, kSampleRate, 100, 2000), 440.0, 2.0);
    EXPECT_TRUE(callbackCodes().empty());
}

// Where loud stretches at least 50 ms apart start in the decoded sound, in
// seconds.
std::vector<double> clickTimes(const ProbedFile& f) {
    std::vector<double> found;
    double last = -1;
    for (size_t i = 0; i < f.audioLeft.size(); ++i) {
        const double t = f.audioStart + static_cast<double>(i) / 32000.0;
        if (std::fabs(f.audioLeft[i]) > 0.2f && t - last > 0.05) found.push_back(t);
        if (std::fabs(f.audioLeft[i]) > 0.2f) last = t;
    }
    return found;
}

// Blocks of silence with one click each, pushed with their capture times the
// way a sound server delivers them: each click must play at its time on the
// video's clock, whatever came before it.
TEST_F(Mp4, SoundPlaysAtItsCaptureTime) {
    struct Block {
        int64_t ms;   // capture time of the block's first sample
        int clickAt;  // sample of the block with the click, or -1
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
    };
    // A block lasts 3201 samples, 100.03 ms.
    const Case cases[] = {
        {"from the start", {{0, -1}, {100, 1600}, {200, -1}, {300, 8}, {400, -1}, {500, -1}}},
        {"microphone late by 700 ms", {{700, 8}, {800, 1000}, {900, -1}, {1000, -1}}},
        {"2 s outage", {{0, -1}, {100, 500}, {200, -1}, {2300, 100}, {2400, -1}, {2500, -1}}},
        // Its first 50 ms were taken already; the rest goes on where they end.
        {"block overlapping by 50 ms", {{0, -1}, {100, -1}, {200, -1}, {250, 2400}, {350, -1}}},
        {"blocks taken already", {{0, -1}, {100, -1}, {200, -1}, {0, 8}, {100, 8}, {300, 1000}}},
        {"jitter within the slack", {{0, -1}, {110, 8}, {190, 2000}, {300, -1}, {400, -1}}},
        {"captured before time 0", {{-250, 100}, {-150, -1}, {-50, 3000}, {50, -1}, {150, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvane_release();
        path_ = file(std::string(c.name) + ".mp4").string();
        ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, kFps, kAudioBitrate, kSampleRate,
                               kChannels, nullptr, path_.c_str()),
                  TORVANE_OK);
        synth::H264Source source(kWidth, kHeight, kFps, 800000, kKeyInterval);
        // Expected click times.
        std::vector<double> clicks;
        // Silence after the case's blocks carries the clicks out of the
        // encoder's delay.
        std::vector<Block> blocks = c.blocks;
        for (int k = 1; k <= 4; ++k) blocks.push_back({c.blocks.back().ms + 100 * k, -1});
        for (const Block& b : blocks) {
            std::vector<int16_t> pcm(kPcmBlock / 2, 0);
            if (b.clickAt >= 0) {
                // 10 ms of 1 kHz.
                for (int j = b.clickAt; j < b.clickAt + 320 && j < kPcmBlock / 4; ++j)
                    pcm[2 * j] = pcm[2 * j + 1] = static_cast<int16_t>(
                        20000 * std::sin(2 * M_PI * 1000 * (j - b.clickAt) / 32000.0));
                // Within the slack a block follows the one before it.
                const double at = std::string(c.name) == "jitter within the slack"
                                      ? static_cast<double>(&b - blocks.data()) * 3201 / 32000.0
                                      : b.ms / 1000.0;
                clicks.push_back(at + b.clickAt / 32000.0);
            }
            ASSERT_EQ(
                torvane_push_audio_at(reinterpret_cast<uint8_t*>(pcm.data()), kPcmBlock, b.ms), 0);
        }
        // Sound of a time already taken is not taken again.
        if (std::string(c.name) == "blocks taken already") clicks = {clicks.back()};
        // Video from 0 ms to past the sound.
        const int64_t soundEnd = blocks.back().ms + 100;
        for (int64_t ms = 0; ms <= soundEnd + 200; ms += 50) {
            ASSERT_TRUE(source.next(unit_));
            ASSERT_EQ(torvane_push_video(unit_.data(), static_cast<int32_t>(unit_.size()),
                                         static_cast<uint32_t>(ms)),
                      0);
        }
        const ProbedFile f = finish();
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(f.decodeErrors, 0);
        const auto audio = f.packetsOf(0);
        ASSERT_FALSE(audio.empty());
        // The track starts with the picture (a decoder gives sound from the
        // end of the first frame's part before time 0 on) and has no holes.
        EXPECT_LE(audio.front().pts, 0);
        EXPECT_GT(audio.front().pts, -2048);
        EXPECT_GE(f.audioStart, 0.0);
        EXPECT_LT(f.audioStart, 0.065);
        for (size_t k = 1; k < audio.size(); ++k)
            ASSERT_EQ(audio[k].pts - audio[k - 1].pts, 2048) << k;
        std::erase_if(clicks, [&f](double t) { return t < f.audioStart; });
        const std::vector<double> found = clickTimes(f);
        ASSERT_EQ(found.size(), clicks.size());
        for (size_t k = 0; k < clicks.size(); ++k) EXPECT_NEAR(found[k], clicks[k], 0.004) << k;
    }
}

// The host pauses: the sound captured during a pause is left out and what
// follows moves up by the pause, to meet the picture whose clock stood
// still; sound delivered late, after the pause began or ended, is treated
// by its capture time all the same.
TEST_F(Mp4, SoundOfAPauseIsLeftOutAndTheRestMovesUp) {
    struct Pause {
        int64_t from;
        int64_t to;  // -1: still paused at the end
    };
    struct Case {
        const char* name;
        std::vector<Pause> pauses;
        std::vector<double> clicks;  // capture times, s
        int64_t soundMs;             // captured from 0 to here
    };
    const Case cases[] = {
        {"one pause", {{1000, 3000}}, {0.5, 0.95, 1.2, 2.9, 3.1, 3.5}, 4000},
        {"two pauses", {{500, 1500}, {2000, 2600}}, {0.3, 1.0, 1.7, 2.3, 2.8}, 3500},
        {"paused at the end", {{1500, -1}}, {0.4, 1.2, 1.8, 2.5}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvane_release();
        path_ = file(std::string(c.name) + ".mp4").string();
        ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, kFps, kAudioBitrate, kSampleRate,
                               kChannels, nullptr, path_.c_str()),
                  TORVANE_OK);
        // The pauses are known before any of their sound arrives.
        for (const Pause& p : c.pauses) {
            ASSERT_EQ(torvane_pause_audio(p.from), 0);
            if (p.to >= 0) {
                ASSERT_EQ(torvane_unpause_audio(p.to), 0);
            }
        }
        // On the track: each click outside the pauses, moved up by those
        // before it; the track ends where the picture's clock does.
        std::vector<double> expected;
        for (double t : c.clicks) {
            double moved = t;
            bool paused = false;
            for (const Pause& p : c.pauses) {
                const double to = p.to < 0 ? 1e9 : p.to / 1000.0;
                if (t >= p.from / 1000.0 && t < to) paused = true;
                if (t >= to) moved -= to - p.from / 1000.0;
            }
            if (!paused) expected.push_back(moved);
        }
        int64_t pictureMs = c.soundMs;
        for (const Pause& p : c.pauses) pictureMs -= (p.to < 0 ? c.soundMs : p.to) - p.from;
        // Sound in blocks of 3201 samples with a 10 ms click where asked,
        // and silence past its end to carry the last click out of the
        // encoder.
        const int frames = kPcmBlock / 4;
        for (int64_t first = 0; first * 1000 / kSampleRate < c.soundMs + 400; first += frames) {
            std::vector<int16_t> pcm(kPcmBlock / 2, 0);
            for (double t : c.clicks) {
                const int64_t at = std::llround(t * kSampleRate) - first;
                for (int64_t j = std::max<int64_t>(at, 0); j < at + 320 && j < frames; ++j)
                    pcm[2 * j] = pcm[2 * j + 1] = static_cast<int16_t>(
                        20000 * std::sin(2 * M_PI * 1000 * (j - at) / 32000.0));
            }
            ASSERT_EQ(torvane_push_audio_at(reinterpret_cast<uint8_t*>(pcm.data()), kPcmBlock,
                                            first * 1000 / kSampleRate),
                      0);
        }
        synth::H264Source source(kWidth, kHeight, kFps, 800000, kKeyInterval);
        for (int64_t ms = 0; ms <= pictureMs + 200; ms += 50) {
            ASSERT_TRUE(source.next(unit_));
            ASSERT_EQ(torvane_push_video(unit_.data(), static_cast<int32_t>(unit_.size()),
                                         static_cast<uint32_t>(ms)),
                      0);
        }
        const ProbedFile f = finish();
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(f.decodeErrors, 0);
        const auto audio = f.packetsOf(0);
        ASSERT_FALSE(audio.empty());
        for (size_t k = 1; k < audio.size(); ++k)
            ASSERT_EQ(audio[k].pts - audio[k - 1].pts, 2048) << k;
        EXPECT_NEAR(static_cast<double>(audio.back().pts + 2048) / kSampleRate,
                    (pictureMs + 200) / 1000.0, 0.07);
        const std::vector<double> found = clickTimes(f);
        ASSERT_EQ(found.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(found[k], expected[k], 0.004) << k;
    }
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

TEST_F(Mp4, SoundWaitsForThePictureAndEndsWithIt) {
    // Sound from 0 ms, long before the first video unit (at 300 ms) arrives.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(pushAudioBlock(audioFrames_ * 1000 / kSampleRate), 0);
    EXPECT_GT(torvane::current_engine()->held_audio.count, 0);
    ASSERT_EQ(pushUnit(300), 0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(pushAudioBlock(audioFrames_ * 1000 / kSampleRate), 0);
    for (int ms = 350; ms <= 1000; ms += 50) ASSERT_EQ(pushUnit(ms), 0);
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    // Kept from the first video unit's time to the last one's.
    const auto audio = f.packetsOf(0);
    ASSERT_FALSE(audio.empty());
    EXPECT_LE(audio.front().pts, 300 * 32);
    EXPECT_GT(audio.front().pts, 300 * 32 - 2048);
    EXPECT_LE(audio.back().pts + 2048, 1000 * 32);
    EXPECT_GT(audio.back().pts + 2048, 1000 * 32 - 2048);
}

// The picture stalls for longer than the sound can wait for it (a busy
// encoder): the sound is written ahead, none of it lost, and the picture
// goes on at its own times when it comes back.
TEST_F(Mp4, SoundOutlastingAStalledPictureIsWrittenAhead) {
    ASSERT_EQ(pushUnit(0), 0);
    ASSERT_EQ(pushUnit(50), 0);
    while (audioFrames_ * 1000 / kSampleRate < 20000)
        ASSERT_EQ(pushAudioBlock(audioFrames_ * 1000 / kSampleRate), 0);
    for (int ms = 100; ms <= 21000; ms += 50) {
        ASSERT_EQ(pushUnit(ms), 0);
        while (audioFrames_ * 1000 / kSampleRate < ms)
            ASSERT_EQ(pushAudioBlock(audioFrames_ * 1000 / kSampleRate), 0);
    }
    const ProbedFile f = finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const auto audio = f.packetsOf(0);
    ASSERT_FALSE(audio.empty());
    EXPECT_LE(audio.front().pts, 0);
    EXPECT_GT(audio.front().pts, -2048);
    for (size_t k = 0; k < audio.size(); ++k) {
        ASSERT_EQ(audio[k].pts - audio[0].pts, 2048 * static_cast<int64_t>(k)) << k;
    }
    EXPECT_GT(audio.back().pts + 2048, 20950 * 32 - 2048);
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
