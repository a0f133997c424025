/*
 * Integration tests for AVEncoder, which takes BGRA frames with their times, passes encoded H.264
 * access units and a configuration record to two callbacks, and feeds the torvane engine that
 * writes a recording. The fixture owns a temporary folder and settings store, captures log lines
 * through a replaced sink, and records each delivery's time and first slice bytes under a mutex,
 * since the callbacks can run on the encoder's threads. Tests probe the written file, follow
 * capture-file swaps through the log, and check that shutdown ends all deliveries.
 * AVEncoderTestAccess feeds recorded units straight into the reading path.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AVEncoder.h"
#include "Log.h"
#include "MediaProbe.h"
#include "SettingsStore.h"
#include "SyntheticMedia.h"
#include "TestSupport.h"
#include "torvane.h"

namespace trevalo {
namespace {

using test::eventually;
using test::ProbedFile;

class AVEncoderTest : public ::testing::Test {
  protected:
    // The sink is installed before any encoder exists so every line is captured, and the previous
    // sink is kept for TearDown.
    void SetUp() override {
        settings_ = std::make_unique<SettingsStore>(dir_ / "settings.ini");
        previousSink_ = setLogSink([this](std::string_view tag, std::string_view line) {
            std::lock_guard lock(logMutex_);
            lines_.push_back(std::string(tag) + ": " + std::string(line));
        });
    }
    // Restoring the previous sink keeps later log lines away from the lambda, which captures this
    // fixture.
    void TearDown() override {
        torvane_release();
        setLogSink(previousSink_);
    }

    // An extractor writing into the test folder, with the quality settings.
    std::shared_ptr<AVEncoder> makeEncoder(int width, int height, int videoLevel, int outScale,
                                           int64_t swapThreshold = 52428800) {
        // Written before the encoder is built with this store.
        settings_->setInteger(videoLevel, "video_level");
        settings_->setInteger(outScale, "out_scale");
        AVEncoder::Options options;
        options.folder = dir_ / "tmp";
        // The default is 52428800 bytes; tests that need capture-file swaps pass 20000, 4000 or
        // 3000.
        options.swapThreshold = swapThreshold;
        options.settings = settings_.get();
        std::filesystem::create_directories(options.folder);
        // Height comes before width in this call.
        auto encoder = AVEncoder::encoderForHeight(height, width, options);
        encoder->encodeWithBlock(
            [this](const AVEncoder::NalList& nalus, double seconds) {
                std::lock_guard lock(outMutex_);
                times_.push_back(seconds);
                // The first slice identifies the access unit.
                for (const auto& n : nalus) {
                    // Types up to 5 cover the coded slices, so the first such unit, cut to 64
                    // bytes, keys the access unit for the reordering test.
                    if ((n[0] & 0x1f) <= 5) {
                        deliveredFirstUnits_.emplace_back(
                            n.begin(), n.begin() + std::min<size_t>(n.size(), 64));
                        break;
                    }
                }
                return 0;
            },
            [this](const std::vector<uint8_t>& record) {
                std::lock_guard lock(outMutex_);
                // Only the latest record is kept; FramesInGiveARecordingOut compares it with
                // getConfigData.
                record_ = record;
                return 0;
            });
        return encoder;
    }

    // Submits frame i at i * 50 ms, waiting for room so that no frame is dropped.
    void submit(AVEncoder& encoder, int i, int width, int height, std::vector<uint8_t>& bgra) {
        synth::drawBgra(i, width, height, bgra.data());
        // Waiting for readiness keeps the frame from being dropped; the assertion fails if
        // readiness never comes.
        ASSERT_TRUE(eventually([&] { return encoder.isReadyForMoreMediaData(); }));
        // Frame i is at i * 50 / 1000 seconds, so frame 3 should come back as 0.15.
        ASSERT_TRUE(encoder.encodeFrameWithData(bgra.data(), MediaTime{i * 50, 1000}));
    }

    size_t delivered() {
        std::lock_guard lock(outMutex_);
        return times_.size();
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(logMutex_);
        return lines_;
    }

    // tmp_ is declared before dir_ because members initialise in declaration order and dir_ binds
    // to the path tmp_ holds.
    test::TempDir tmp_{"avencoder"};
    const std::filesystem::path& dir_ = tmp_.path();
    std::unique_ptr<SettingsStore> settings_;
    LogSink previousSink_;
    std::mutex logMutex_;
    std::vector<std::string> lines_;
    std::mutex outMutex_;
    // times_ gains one entry per delivery, deliveredFirstUnits_ only when the delivery holds a
    // slice.
    std::vector<double> times_;
    std::vector<std::vector<uint8_t>> deliveredFirstUnits_;
    std::vector<uint8_t> record_;
};

// The engine is set to half the input size and out_scale is 2, so the file's stream must be 544 x
// 960.
TEST_F(AVEncoderTest, FramesInGiveARecordingOut) {
    constexpr int kWidth = 1088;
    constexpr int kHeight = 1920;
    constexpr int kFrames = 200;
    const std::string out = (dir_ / "rec.mp4").string();
    ASSERT_EQ(
        torvane_init(kWidth / 2, kHeight / 2, 2048000, 20, 96000, 32000, 2, nullptr, out.c_str()),
        TORVANE_OK);
    auto encoder = makeEncoder(kWidth, kHeight, 1, 2);
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int i = 0; i < kFrames; ++i) submit(*encoder, i, kWidth, kHeight, bgra);
    // The last access unit stays pending until a next unit would close it.
    ASSERT_TRUE(eventually([&] { return delivered() == kFrames - 1; }));
    encoder->shutdown();
    torvane_release();

    EXPECT_EQ(encoder->getConfigData(), record_);
    EXPECT_GE(record_.size(), 8u);
    EXPECT_GT(encoder->bitspersecond(), 0);
    // Unit i arrives with i * 0.05 seconds.
    for (size_t i = 0; i < times_.size(); ++i) EXPECT_DOUBLE_EQ(times_[i], i * 0.05) << i;

    const ProbedFile f = test::probeFile(out, true);
    ASSERT_EQ(f.error, "");
    const int v = f.streamOf("h264");
    ASSERT_GE(v, 0);
    EXPECT_EQ(f.streams[v].width, kWidth / 2);
    EXPECT_EQ(f.streams[v].height, kHeight / 2);
    // The engine holds the last unit it was given back.
    const auto packets = f.packetsOf(v);
    // 200 - 2 = 198: one unit stays pending in the encoder and one more stays in the engine.
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames - 2));
    // With a 1/90000 time base, for example, a pts of 4500 is 50 ms.
    const double msPerTick = 1000.0 * f.streams[v].timeBaseNum / f.streams[v].timeBaseDen;
    for (size_t k = 0; k < packets.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(packets[k].pts) * msPerTick, 50.0 * k, 1.0) << k;
    }
    EXPECT_EQ(f.decodeErrors, 0);
    // Packet k is the picture submitted as frame k, so frames 0, 57 and 120 are compared with
    // their own source.
    ASSERT_EQ(f.lumas.size(), packets.size());
    for (int k : {0, 57, 120}) {
        std::vector<uint8_t> source(bgra.size());
        synth::drawBgra(k, kWidth, kHeight, source.data());
        const auto expected = test::scaledLuma(source, kWidth, kHeight, kWidth / 2, kHeight / 2);
        EXPECT_GT(test::psnr(f.lumas[k], expected), 30.0) << k;
    }
}

// Frames submitted faster than the writer takes them: those it drops leave
// no trace, and every picture in the file shows at its own time.
TEST_F(AVEncoderTest, DroppedFramesLeaveTheOthersTheirTimes) {
    constexpr int kWidth = 544;
    constexpr int kHeight = 960;
    constexpr int kFrames = 40;
    const std::string out = (dir_ / "rec.mp4").string();
    ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, 20, 96000, 32000, 2, nullptr, out.c_str()),
              TORVANE_OK);
    auto encoder = makeEncoder(kWidth, kHeight, 1, 1);
    std::vector<std::vector<uint8_t>> pictures(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        pictures[i].resize(static_cast<size_t>(kWidth) * kHeight * 4);
        synth::drawBgra(i, kWidth, kHeight, pictures[i].data());
    }
    // No readiness wait, so frames arrive faster than the writer takes them; each call still
    // returns true.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(encoder->encodeFrameWithData(pictures[i].data(), MediaTime{i * 50, 1000}));
    // Until the deliveries stop.
    for (size_t before = SIZE_MAX; before != delivered();) {
        before = delivered();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    encoder->shutdown();
    torvane_release();
    // Without drops 39 units would arrive, as in FramesInGiveARecordingOut.
    ASSERT_LT(delivered(), static_cast<size_t>(kFrames - 1)) << "no frame was dropped";

    const ProbedFile f = test::probeFile(out, true);
    ASSERT_EQ(f.error, "");
    const int v = f.streamOf("h264");
    ASSERT_GE(v, 0);
    const auto packets = f.packetsOf(v);
    ASSERT_EQ(f.lumas.size(), packets.size());
    ASSERT_GT(packets.size(), 3u);
    const double msPerTick = 1000.0 * f.streams[v].timeBaseNum / f.streams[v].timeBaseDen;
    for (size_t k = 0; k < packets.size(); ++k) {
        const double ms = static_cast<double>(packets[k].pts) * msPerTick;
        // Nearest frame index: 1049 ms rounds to 21, and the time must then lie within 1 ms of
        // 1050.
        const int i = static_cast<int>(std::lround(ms / 50));
        ASSERT_LT(i, kFrames);
        EXPECT_NEAR(ms, 50.0 * i, 1.0) << k;
        // out_scale is 1 here, so the expected luma is the full-size picture i.
        const auto expected = test::scaledLuma(pictures[i], kWidth, kHeight, kWidth, kHeight);
        EXPECT_GT(test::psnr(f.lumas[k], expected), 30.0) << "picture " << k << " at " << ms;
    }
}

TEST_F(AVEncoderTest, SwapsRotateThroughFiveNamesWithoutLosingUnits) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 160;
    const std::string out = (dir_ / "swap.mp4").string();
    ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, 20, 96000, 32000, 2, nullptr, out.c_str()),
              TORVANE_OK);
    // A 20000-byte threshold makes the capture files swap many times over 160 frames.
    auto encoder = makeEncoder(kWidth, kHeight, 1, 1, 20000);
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    std::set<int> filesSeen;
    for (int i = 0; i < kFrames; ++i) {
        submit(*encoder, i, kWidth, kHeight, bgra);
        filesSeen.insert(encoder->currentFile());
    }
    ASSERT_TRUE(eventually([&] { return delivered() == kFrames - 1; })) << delivered();
    encoder->shutdown();
    torvane_release();

    std::vector<std::string> swaps;
    for (const std::string& l : lines()) {
        // rfind at position 0 tests for a prefix.
        if (l.rfind("AVEncoder: Swap to file", 0) == 0) swaps.push_back(l);
    }
    // The first swap goes to file 2 and the fifth back to file 1, so the names cycle through five
    // files; six or more swaps show the cycle goes on past the wrap.
    ASSERT_GE(swaps.size(), 6u);
    EXPECT_EQ(swaps[0], "AVEncoder: Swap to file 2");
    EXPECT_EQ(swaps[4], "AVEncoder: Swap to file 1");
    EXPECT_EQ(filesSeen.size(), 5u);
    // Every unit once, in order: the times are exactly the submitted ones.
    ASSERT_EQ(times_.size(), static_cast<size_t>(kFrames - 1));
    for (size_t i = 0; i < times_.size(); ++i) EXPECT_DOUBLE_EQ(times_[i], i * 0.05) << i;
    // Finished files are deleted; the current one and the parameter file stay.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "tmp")) {
        left.push_back(e.path().filename().string());
    }
    // capture<n>.mp4 sorts before params.mp4, matching the expected order.
    std::sort(left.begin(), left.end());
    char current[32];
    std::snprintf(current, sizeof current, "capture%d.mp4", encoder->currentFile());
    EXPECT_EQ(left, (std::vector<std::string>{current, "params.mp4"}));

    const ProbedFile f = test::probeFile(out);
    ASSERT_EQ(f.error, "");
    // 158 packets: one unit pending in the encoder and one held by the engine, as in
    // FramesInGiveARecordingOut.
    EXPECT_EQ(f.packetsOf(f.streamOf("h264")).size(), static_cast<size_t>(kFrames - 2));
    EXPECT_EQ(f.decodeErrors, 0);
}

// No engine is initialised and video_level is 0; only the callbacks are watched.
TEST_F(AVEncoderTest, ShutdownStopsDeliveries) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    auto encoder = makeEncoder(kWidth, kHeight, 0, 1);
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int i = 0; i < 10; ++i) submit(*encoder, i, kWidth, kHeight, bgra);
    ASSERT_TRUE(eventually([&] { return delivered() >= 3; }));
    encoder->shutdown();
    const size_t atShutdown = delivered();
    for (int i = 10; i < 20; ++i) {
        synth::drawBgra(i, kWidth, kHeight, bgra.data());
        // Frames after shutdown are still accepted, but none may be delivered.
        EXPECT_TRUE(encoder->encodeFrameWithData(bgra.data(), MediaTime{i * 50, 1000}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(delivered(), atShutdown);
    // At most 9 of the first 10 can arrive, since the last unit stays pending.
    EXPECT_LE(atShutdown, 9u);
}

// Shutdown at any point, also while a finished capture file is read out on
// a writer's completion thread: once it returns nothing is delivered, to the
// blocks or to the engine, until the extractor is gone.
TEST_F(AVEncoderTest, NothingIsDeliveredOnceShutdownReturned) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    // Cuts after 1 to 55 frames, with a 3000-byte threshold so later cuts fall among swaps.
    for (const int frames : {1, 3, 8, 13, 21, 34, 55}) {
        SCOPED_TRACE(frames);
        const std::string out = (dir_ / ("cut" + std::to_string(frames) + ".mp4")).string();
        ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, 20, 96000, 32000, 2, nullptr, out.c_str()),
                  TORVANE_OK);
        std::atomic<bool> returned{false};
        std::atomic<int> late{0};
        std::atomic<int> deliveries{0};
        auto encoder = makeEncoder(kWidth, kHeight, 1, 1, 3000);
        // These blocks replace those from makeEncoder and capture this iteration's locals by
        // reference.
        encoder->encodeWithBlock(
            [&](const AVEncoder::NalList&, double) {
                if (returned) ++late;
                ++deliveries;
                return 0;
            },
            [&](const std::vector<uint8_t>&) {
                if (returned) ++late;
                return 0;
            });
        for (int i = 0; i < frames; ++i) submit(*encoder, i, kWidth, kHeight, bgra);
        encoder->shutdown();
        // Set only after shutdown returned, so a block that sees it counts a late delivery.
        returned = true;
        torvane_release();
        // The completion threads hold the extractor until their last run ends.
        std::weak_ptr<AVEncoder> gone = encoder;
        encoder.reset();
        ASSERT_TRUE(eventually([&] { return gone.expired(); }));
        EXPECT_EQ(late.load(), 0);
        // Fewer than frames, because the last unit stays pending.
        EXPECT_LT(deliveries.load(), frames);
    }
    // The cuts did fall among swaps.
    size_t swaps = 0;
    for (const std::string& l : lines()) swaps += l.rfind("AVEncoder: Swap to file", 0) == 0;
    // Counted over all seven cuts together.
    EXPECT_GE(swaps, 5u);
}

}  // namespace
}  // namespace trevalo

namespace trevalo {

// Drives the reading path with the units of a recorded stream.
struct AVEncoderTestAccess {
    // Reaches private members of AVEncoder; parseParams is given the generated MP4 before any unit
    // is fed.
    static bool readParams(AVEncoder& e, const std::string& path) { return e.parseParams(path); }
    // Appends to _times while holding _timesLock, so all thirty times are queued in presentation
    // order before any unit arrives.
    static void queueTime(AVEncoder& e, double seconds) {
        std::lock_guard lock(e._timesLock);
        e._times.push_back(seconds);
    }
    // Passes one NAL, with no start code or length prefix, to onNALU.
    static void nalu(AVEncoder& e, const uint8_t* data, size_t length) { e.onNALU(data, length); }
};

namespace {

TEST_F(AVEncoderTest, ReorderedFramesTakeTheirPresentationTimes) {
    // B-frames without pyramid: decoding order I P B B P B B ..., POC type 0.
    const std::string source = (dir_ / "bframes.mp4").string();
    // Thirty 160 x 120 frames at 20 per second, two B-frames without pyramid, one group of 30 and
    // one thread, so decoding order differs from presentation order.
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=20 -frames:v 30 "
        "-c:v libx264 -threads 1 -bf 2 -g 30 -x264-params b-pyramid=none:sliced-threads=0 -y " +
        source;
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    auto encoder = makeEncoder(160, 120, 1, 1);
    ASSERT_TRUE(AVEncoderTestAccess::readParams(*encoder, source));
    for (int i = 0; i < 30; ++i) AVEncoderTestAccess::queueTime(*encoder, i * 0.05);

    // The samples in decoding order, each with its presentation index.
    const test::ProbedFile probe = test::probeFile(source);
    ASSERT_EQ(probe.error, "");
    const auto packets = probe.packetsOf(0);
    ASSERT_EQ(packets.size(), 30u);
    int64_t firstPts = packets[0].pts;
    for (const auto& p : packets) firstPts = std::min(firstPts, p.pts);
    // Presentation index is (pts - smallest pts) / ticksPerFrame: with a 1/10240 base, 512 ticks
    // per frame, a pts 1536 above the smallest gives index 3 and 0.15 s.
    const int64_t ticksPerFrame = probe.streams[0].timeBaseDen / 20;
    // The stream really is reordered.
    bool reordered = false;
    for (size_t k = 1; k < packets.size(); ++k) reordered |= packets[k].pts < packets[k - 1].pts;
    ASSERT_TRUE(reordered);

    std::vector<std::vector<uint8_t>> samples = test::readSamples(source);
    ASSERT_EQ(samples.size(), 30u);
    std::map<std::vector<uint8_t>, double> expected;  // first unit's bytes -> presentation time
    for (size_t k = 0; k < samples.size(); ++k) {
        const auto& s = samples[k];
        size_t pos = 0;
        // Each sample holds NALs, each led by a four-byte big-endian length; pos steps past the
        // length and the NAL.
        while (pos + 4 <= s.size()) {
            const uint32_t len = s[pos] << 24 | s[pos + 1] << 16 | s[pos + 2] << 8 | s[pos + 3];
            const uint8_t* nal = s.data() + pos + 4;
            // The first 64 bytes of a slice map to its frame's presentation time, the same key the
            // NAL block records.
            if ((nal[0] & 0x1f) <= 5) {
                expected[std::vector<uint8_t>(nal, nal + std::min<size_t>(len, 64))] =
                    static_cast<double>((packets[k].pts - firstPts) / ticksPerFrame) * 0.05;
            }
            // Units reach onNALU in decoding order.
            AVEncoderTestAccess::nalu(*encoder, nal, len);
            pos += 4 + len;
        }
    }
    // All but the last access unit (still open) and the group held behind it.
    std::lock_guard lock(outMutex_);
    // 30 - 4 = 26: the open last unit and up to three units held behind it may still be missing.
    ASSERT_GE(times_.size(), 26u);
    ASSERT_EQ(deliveredFirstUnits_.size(), times_.size());
    for (size_t i = 0; i < times_.size(); ++i) {
        // Each delivery is found by its first slice bytes, and its time must be that frame's
        // presentation time, not its decoding position.
        const auto it = expected.find(deliveredFirstUnits_[i]);
        ASSERT_NE(it, expected.end()) << i;
        EXPECT_NEAR(times_[i], it->second, 1e-9) << "delivery " << i;
    }
}

}  // namespace
}  // namespace trevalo

namespace trevalo {
namespace {

TEST_F(AVEncoderTest, AccessUnitsLargerThanTheBufferAreDropped) {
    // 32 x 32 pixels give a buffer of 2048 bytes. A noise key frame at the
    // best quality takes most of it, and each new capture file opens with the
    // encoder's SEI before it: the first unit of each swapped file is too large.
    constexpr int kSize = 32;
    // A 4000-byte threshold so capture files swap within the 30 frames.
    auto encoder = makeEncoder(kSize, kSize, 1, 1, 4000);
    std::vector<uint8_t> bgra(kSize * kSize * 4);
    uint32_t noise = 12345;
    for (int i = 0; i < 30; ++i) {
        // A linear congruential step per byte, whose top byte gives fresh noise every frame, which
        // compresses poorly.
        for (auto& b : bgra) b = static_cast<uint8_t>((noise = noise * 1103515245 + 12345) >> 24);
        ASSERT_TRUE(eventually([&] { return encoder->isReadyForMoreMediaData(); }));
        ASSERT_TRUE(encoder->encodeFrameWithData(bgra.data(), MediaTime{i * 50, 1000}));
    }
    // Passes once the log shows a unit dropped for its size.
    ASSERT_TRUE(eventually([&] {
        for (const std::string& l : lines()) {
            if (l.rfind("AVEncoder: Dropped an access unit of", 0) == 0) return true;
        }
        return false;
    }));
    encoder->shutdown();
}

}  // namespace
}  // namespace trevalo
