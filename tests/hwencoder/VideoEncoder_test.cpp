/*
 * Runs VideoEncoder from end to end and checks the MP4 it writes with the probe helper. Settings
 * stored under video_level and out_scale choose the bit rate, the key-frame interval and the
 * output size. Frames are synthetic BGRA images, fed only while the encoder says it is ready.
 * Finishing is asynchronous: the completion handler runs on the writer's threads, and Completions
 * lets the test thread wait for it before the file is probed. The second test covers replacing an
 * existing file and calling finish twice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaProbe.h"
#include "SettingsStore.h"
#include "SyntheticMedia.h"
#include "VideoEncoder.h"

namespace trevalo {
namespace {

struct QualityCase {
    const char* name;
    int videoLevel;
    int outScale;
    int width;
    int height;
    int bitRate;
    int keyInterval;
    int encodedWidth;
    int encodedHeight;
};

void PrintTo(const QualityCase& c, std::ostream* os) {
    *os << c.name;
}

// Counts completions run on the writer's threads; the test thread waits for them.
class Completions {
  public:
    // The handler captures this, so the Completions object must stay alive until every handler has
    // run.
    std::function<void()> handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            // The notify happens under the lock, so a waiter cannot miss a count change between
            // its check and its sleep.
            done_.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        // Returns false if the count is still short after 60 seconds, so a handler that never runs
        // fails the test instead of hanging it.
        return done_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

class VideoEncoderQuality : public ::testing::TestWithParam<QualityCase> {
  protected:
    void SetUp() override {
        // The directory name holds the process id and the case name, so cases and parallel runs
        // never share settings or output files.
        dir_ = std::filesystem::temp_directory_path() /
               ("video-encoder-" + std::to_string(getpid()) + "-" + GetParam().name);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_P(VideoEncoderQuality, SettingsChooseRateKeyIntervalAndSize) {
    const QualityCase& c = GetParam();
    SettingsStore settings(dir_ / "settings.ini");
    settings.setInteger(c.videoLevel, "video_level");
    settings.setInteger(c.outScale, "out_scale");
    const std::string path = (dir_ / "out.mp4").string();
    // The constructor takes the height before the width.
    VideoEncoder encoder(path, c.height, c.width, settings);
    EXPECT_EQ(encoder.preferBitrate(), c.bitRate);
    EXPECT_EQ(encoder.keyFrameInterval(), c.keyInterval);
    EXPECT_EQ(encoder.path(), path);

    // Four bytes per BGRA pixel.
    std::vector<uint8_t> bgra(static_cast<size_t>(c.width) * c.height * 4);
    constexpr int kFrames = 45;
    for (int i = 0; i < kFrames; ++i) {
        synth::drawBgra(i, c.width, c.height, bgra.data());
        // Polls until the encoder takes more data, so frames are never offered while it is busy.
        while (!encoder.isReadyForMoreMediaData())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Timestamps are 50 ms apart, with 1000 units per second.
        ASSERT_TRUE(encoder.encodeFrameWithData(bgra.data(), MediaTime{i * 50, 1000}));
    }
    Completions completions;
    encoder.finishWithCompletionHandler(completions.handler());
    // Frames after finishing are accepted and ignored.
    EXPECT_TRUE(encoder.encodeFrameWithData(bgra.data(), MediaTime{kFrames * 50, 1000}));
    ASSERT_TRUE(completions.waitFor(1));

    const test::ProbedFile f = test::probeFile(path);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.streams.size(), 1u);
    EXPECT_EQ(f.streams[0].width, c.encodedWidth);
    EXPECT_EQ(f.streams[0].height, c.encodedHeight);
    const auto packets = f.packetsOf(0);
    // Exactly the 45 frames sent before finishing are in the file.
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    int sinceKey = 0;
    for (const auto& p : packets) {
        // Counts the packets since the last key frame. The count staying below the interval means
        // a key frame comes at least once per keyInterval packets.
        sinceKey = p.key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, c.keyInterval);
    }
    EXPECT_TRUE(packets[0].key);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, VideoEncoderQuality,
    ::testing::Values(QualityCase{"CommonHalfSize", 0, 2, 752, 1344, 700000, 10, 376, 672},
                      QualityCase{"BestHalfSize", 1, 2, 752, 1344, 4096000, 20, 376, 672},
                      QualityCase{"HighFullSize", 2, 1, 320, 240, 4096000, 20, 320, 240},
                      // An unset divisor counts as 1.
                      QualityCase{"NoScale", 0, 0, 320, 240, 700000, 10, 320, 240}),
    [](const auto& info) { return info.param.name; });

TEST(VideoEncoder, ReplacesAnExistingFileAndToleratesASecondFinish) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("video-encoder-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "again.mp4").string();
    {
        // Writes a file that is not a movie at the output path, to show that the encoder replaces
        // it.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("not a movie", f);
        std::fclose(f);
    }
    SettingsStore settings(dir / "settings.ini");
    VideoEncoder encoder(path, 64, 64, settings);
    // Right after construction the file holds only the new header, so the old contents are gone.
    EXPECT_LT(std::filesystem::file_size(path), 100u);  // only the new file's header
    std::vector<uint8_t> bgra(64 * 64 * 4, 0x80);
    ASSERT_TRUE(encoder.encodeFrameWithData(bgra.data(), MediaTime{0, 1000}));
    Completions completions;
    encoder.finishWithCompletionHandler(completions.handler());
    encoder.finishWithCompletionHandler(completions.handler());
    // Both finish calls must run their handlers.
    ASSERT_TRUE(completions.waitFor(2));
    // The single frame sent becomes the file's single packet.
    EXPECT_EQ(test::probeFile(path).packetsOf(0).size(), 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trevalo
