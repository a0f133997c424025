#include "AudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <vector>

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using Clock = AudioMixer::Clock;

constexpr int kRate = 32000;
constexpr int64_t kBlock = 3201;                   // frames of a capture buffer
constexpr int64_t kSlack = 30 * kRate / 1000;      // frames
constexpr int64_t kLag = kRate;                    // the lag limit, in frames
constexpr std::chrono::nanoseconds kFrame{31250};  // one frame at kRate
const Clock::time_point kOrigin = Clock::time_point(1000s);

Clock::time_point at(double frames) {
    return kOrigin + std::chrono::nanoseconds(static_cast<int64_t>(frames * 31250.0));
}

// The mixed track as handed out: checks that every block starts where the
// one before ended, keeps the left channel, or only its non-zero samples.
struct Track {
    explicit Track(bool keepAll = true) : keepAll(keepAll) {}
    bool keepAll;
    int64_t frames = 0;
    int discontinuities = 0;
    std::vector<int16_t> left;
    std::vector<std::pair<int64_t, int16_t>> marks;  // (position, value) of non-zero samples

    AudioMixer::Output output() {
        return [this](const uint8_t* data, uint32_t bytes, Clock::time_point start) {
            if (start != kOrigin + frames * kFrame) ++discontinuities;
            const auto* samples = reinterpret_cast<const int16_t*>(data);
            const int64_t n = bytes / 4;
            for (int64_t i = 0; i < n; ++i) {
                if (keepAll) left.push_back(samples[2 * i]);
                if (samples[2 * i] != 0) marks.emplace_back(frames + i, samples[2 * i]);
            }
            frames += n;
        };
    }
};

AudioMixer::Format format() {
    AudioMixer::Format f;
    f.sampleRate = kRate;
    f.channels = 2;
    f.blockBytes = kBlock * 4;
    f.slack = 30ms;
    f.lagLimit = 1000ms;
    return f;
}

std::vector<int16_t> constantBlock(int16_t value, int64_t frames = kBlock) {
    return std::vector<int16_t>(static_cast<size_t>(frames * 2), value);
}

void push(AudioMixer& mixer, int source, const std::vector<int16_t>& samples,
          Clock::time_point captured) {
    mixer.push(source, reinterpret_cast<const uint8_t*>(samples.data()),
               static_cast<uint32_t>(samples.size() * 2), captured);
}

// Two sources with the same stamps mix sample by sample, each at its volume
// (at most 4), the sum saturating; a flush ends the track where asked.
struct LevelCase {
    const char* name;
    int16_t a;
    int16_t b;
    double volumeA;
    double volumeB;
    int16_t expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioMixerLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AudioMixerLevels, AlignedSourcesSumAtTheirVolumes) {
    const LevelCase& c = GetParam();
    Track track;
    AudioMixer mixer(format(), track.output());
    mixer.reset(kOrigin, {c.volumeA, c.volumeB});
    mixer.open(0);
    mixer.open(1);
    constexpr int kBlocks = 20;
    for (int k = 0; k < kBlocks; ++k) {
        push(mixer, 0, constantBlock(c.a), at(k * kBlock));
        EXPECT_EQ(track.frames, k * kBlock) << "handed out before the other source came";
        push(mixer, 1, constantBlock(c.b), at(k * kBlock));
        EXPECT_EQ(track.frames, (k + 1) * kBlock);
    }
    mixer.flush(at(kBlocks * kBlock + 1000));
    EXPECT_EQ(track.frames, kBlocks * kBlock + 1000);
    EXPECT_EQ(track.discontinuities, 0);
    for (int64_t i = 0; i < kBlocks * kBlock; ++i)
        ASSERT_EQ(track.left[i], c.expected) << "at frame " << i;
    for (int64_t i = kBlocks * kBlock; i < track.frames; ++i)
        ASSERT_EQ(track.left[i], 0) << "at frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, AudioMixerLevels,
    ::testing::Values(LevelCase{"Sum", 1000, 2000, 1.0, 1.0, 3000},
                      LevelCase{"Volumes", 1000, 2000, 1.0, 0.5, 2000},
                      LevelCase{"Silenced", 1000, 2000, 0.0, 1.0, 2000},
                      LevelCase{"LoudnessCappedAtFour", 1000, 0, 10.0, 1.0, 4000},
                      LevelCase{"SaturatesHigh", 30000, 20000, 1.0, 1.0, 32767},
                      LevelCase{"SaturatesLow", -30000, -20000, 1.0, 1.0, -32768},
                      LevelCase{"SaturatesWithVolume", 20000, 0, 2.0, 1.0, 32767}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// One source's clock runs 0.1 % fast for an hour, the stamps of both wobble
// by a few ms: each source's marks stay at their instants within the slack,
// and the offset does not grow.
TEST(AudioMixerClocks, AFastSourceStaysAlignedForAnHour) {
    Track track(false);
    AudioMixer mixer(format(), track.output());
    mixer.reset(kOrigin, {1.0, 1.0});
    mixer.open(0);
    mixer.open(1);
    // A mark every 10 s of true time: source 0 at 10 k s, source 1 at
    // 10 k + 5 s; source 1 makes 32032 frames a true second.
    constexpr int64_t kSeconds = 3600;
    constexpr double kRates[2] = {kRate, kRate * 1.001};
    constexpr int16_t kMarks[2] = {1000, 3000};
    uint32_t noise = 12345;
    const auto wobble = [&noise] {
        noise = noise * 1664525 + 1013904223;
        return static_cast<double>(noise >> 8) / (1 << 24) * 2 - 1;  // -1..1
    };
    // The instant of mark m of source s, in true seconds.
    const auto markTime = [](int s, int64_t m) { return 10.0 * m + (s == 1 ? 5.0 : 0.0); };
    std::vector<int16_t> block(kBlock * 2);
    int64_t taken[2] = {0, 0};     // frames each source delivered
    int64_t nextMark[2] = {0, 0};  // the next mark of each
    while (taken[0] < kSeconds * kRate) {
        // The source whose next block is complete earlier comes first.
        const double end0 = (taken[0] + kBlock) / kRates[0];
        const double end1 = (taken[1] + kBlock) / kRates[1];
        const int s = end0 <= end1 ? 0 : 1;
        std::fill(block.begin(), block.end(), int16_t{0});
        for (;;) {
            const auto n = static_cast<int64_t>(std::llround(markTime(s, nextMark[s]) * kRates[s]));
            if (n >= taken[s] + kBlock) break;
            block[2 * (n - taken[s])] = kMarks[s];
            ++nextMark[s];
        }
        const double stampSeconds = taken[s] / kRates[s] + wobble() * 0.004;
        push(mixer, s, block, at(stampSeconds * kRate));
        taken[s] += kBlock;
    }
    mixer.flush(at(static_cast<double>(taken[0])));
    EXPECT_EQ(track.discontinuities, 0);

    std::vector<double> offsets[2];  // ms from where each mark belongs
    for (const auto& [position, value] : track.marks) {
        const int s = value == kMarks[0] ? 0 : 1;
        ASSERT_EQ(value, kMarks[s]) << "marks overlapped at " << position;
        const double seconds = static_cast<double>(position) / kRate;
        const double belongs = markTime(s, std::llround((seconds - markTime(s, 0)) / 10));
        offsets[s].push_back((seconds - belongs) * 1000);
    }
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "true clock" : "fast clock");
        // The fast source's 3.6 s of extra sound is dropped in the moves back,
        // and a mark may lie in it (a chance of 1 in 1000 each).
        ASSERT_GE(offsets[s].size(), static_cast<size_t>(kSeconds / 10 - 3));
        double firstTenMinutes = 0;
        double lastTenMinutes = 0;
        for (size_t i = 0; i < offsets[s].size(); ++i) {
            const double off = std::abs(offsets[s][i]);
            EXPECT_LE(off, 30.0 + 5.0) << "mark " << i;
            if (i < 60) firstTenMinutes = std::max(firstTenMinutes, off);
            if (i + 60 >= offsets[s].size()) lastTenMinutes = std::max(lastTenMinutes, off);
        }
        EXPECT_LE(lastTenMinutes, firstTenMinutes + 2.0);
    }
}

// A source that stops delivering holds the track up to the lag limit, one
// that is closed not at all; with every source closed, silence fills up to
// the instant given.
TEST(AudioMixerSources, ADeadSourceNeverStopsTheSound) {
    enum class Stop { Silent, Closed, BothClosed };
    struct Case {
        const char* name;
        Stop stop;
    };
    const Case cases[] = {
        {"silent", Stop::Silent}, {"closed", Stop::Closed}, {"both closed", Stop::BothClosed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        AudioMixer mixer(format(), track.output());
        mixer.reset(kOrigin, {1.0, 1.0});
        mixer.open(0);
        mixer.open(1);
        for (int k = 0; k < 10; ++k) {
            push(mixer, 0, constantBlock(1000), at(k * kBlock));
            push(mixer, 1, constantBlock(2000), at(k * kBlock));
        }
        ASSERT_EQ(track.frames, 10 * kBlock);
        if (c.stop != Stop::Silent) mixer.close(1);
        if (c.stop == Stop::BothClosed) {
            mixer.close(0);
            mixer.fillSilence(at(25.5 * kBlock));
            EXPECT_EQ(track.frames, 25 * kBlock);
        } else {
            for (int k = 10; k < 40; ++k) {
                push(mixer, 0, constantBlock(1000), at(k * kBlock));
                // Held for at most the lag limit and a block.
                const int64_t lead = (k + 1) * kBlock;
                EXPECT_GE(track.frames, lead - (c.stop == Stop::Silent ? kLag + kBlock : 0))
                    << "after block " << k;
            }
            mixer.fillSilence(at(60 * kBlock));  // ignored: a source is open
            EXPECT_LE(track.frames, 40 * kBlock);
            mixer.flush(at(40 * kBlock));
            EXPECT_EQ(track.frames, 40 * kBlock);
        }
        EXPECT_EQ(track.discontinuities, 0);
        for (int64_t i = 0; i < track.frames; ++i) {
            const int16_t expected = i < 10 * kBlock ? 3000 : c.stop == Stop::BothClosed ? 0 : 1000;
            ASSERT_EQ(track.left[i], expected) << "at frame " << i;
        }
    }
}

// Blocks that come after the track has passed their place lose what is
// already out; the rest lands at its stamp. Stamps that stray from a
// source's running position by less than the slack do not move it. Stamps
// that stray by more move it only once they have strayed the same way for
// the confirmation span (4 blocks here), and then by the least of their
// strays: forward with a silent gap, back without taking the overlap twice.
// Blocks that stray when the capture ends stay in place.
TEST(AudioMixerSources, LateAndStrayBlocksKeepTheirPlace) {
    constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        std::vector<int64_t> strays;  // frames: each block's stamp less k * kBlock
        int64_t shift;                // how far the source is moved
        size_t from;                  // from which block on
    };
    const Case cases[] = {
        {"wobble within the slack", {0, kSlack - 1, 0, -kSlack + 1, 0, 0}, 0, 0},
        {"late for a moment", {0, kSlack + 500, kSlack + 100, kSlack, 0, 0}, 0, 0},
        {"early for a moment", {0, -kSlack - 500, 0, 0}, 0, 0},
        {"ahead, then behind", {0, kSlack + 100, -kSlack - 100, 0, 0}, 0, 0},
        {"ahead for good",
         {0, kSlack + 100, kSlack + 300, kSlack, kSlack + 50, kSlack, kSlack},
         kSlack,
         1},
        {"behind for good",
         {0, -kSlack - 100, -kSlack, -kSlack - 300, -kSlack, -kSlack, -kSlack},
         -kSlack,
         1},
        {"ahead at the end", {0, 0, kSlack + 500, kSlack + 500}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        AudioMixer mixer(format(), track.output());
        mixer.reset(kOrigin, {1.0, 1.0});
        mixer.open(1);
        // Each block counts its frames, so where each landed can be read.
        const size_t n = c.strays.size();
        const int64_t length = static_cast<int64_t>(n + 1) * kBlock;
        std::vector<int16_t> expected(static_cast<size_t>(length), 0);
        int64_t written = kNone;
        std::vector<int16_t> block(kBlock * 2);
        for (size_t k = 0; k < n; ++k) {
            const auto value = [k](int64_t i) {
                return static_cast<int16_t>(1000 * (static_cast<int64_t>(k) + 1) + i % 1000);
            };
            for (int64_t i = 0; i < kBlock; ++i) block[2 * i] = block[2 * i + 1] = value(i);
            const int64_t nominal = static_cast<int64_t>(k) * kBlock;
            push(mixer, 1, block, at(static_cast<double>(nominal + c.strays[k])));
            const int64_t placed = nominal + (k >= c.from ? c.shift : 0);
            const int64_t skip = written == kNone ? 0 : std::max<int64_t>(0, written - placed);
            for (int64_t i = skip; i < kBlock; ++i) expected[placed + i] = value(i);
            written = placed + kBlock;
        }
        mixer.close(1);
        mixer.flush(at(static_cast<double>(length)));
        EXPECT_EQ(track.discontinuities, 0);
        ASSERT_EQ(track.frames, length);
        for (int64_t i = 0; i < length; ++i)
            ASSERT_EQ(track.left[i], expected[i]) << "at frame " << i;
    }

    // Source 1 stalls for longer than the lag limit, then hands over what it
    // held, at the stamps it had: what the track passed meanwhile is lost,
    // the rest is mixed in place.
    Track track;
    AudioMixer mixer(format(), track.output());
    mixer.reset(kOrigin, {1.0, 1.0});
    mixer.open(0);
    mixer.open(1);
    for (int k = 0; k < 5; ++k) push(mixer, 1, constantBlock(2000), at(k * kBlock));
    for (int k = 0; k < 20; ++k) push(mixer, 0, constantBlock(1000), at(k * kBlock));
    const int64_t passed = track.frames;
    EXPECT_GE(passed, 20 * kBlock - kLag - kBlock);
    EXPECT_LT(passed, 20 * kBlock);
    for (int k = 5; k < 20; ++k) push(mixer, 1, constantBlock(2000), at(k * kBlock));
    EXPECT_EQ(track.frames, 20 * kBlock);
    EXPECT_EQ(track.discontinuities, 0);
    for (int64_t i = 0; i < track.frames; ++i) {
        const int16_t expected = i < 5 * kBlock || i >= passed ? 3000 : 1000;
        ASSERT_EQ(track.left[i], expected) << "at frame " << i << ", passed " << passed;
    }
}

}  // namespace
}  // namespace trevalo
