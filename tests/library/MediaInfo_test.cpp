/*
 * Tests mediaDuration, mediaFacts and thumbnailAt against files made once for the suite. These are
 * a red-then-blue video, a wide green one and a copy of it tagged as rotated. The rest are a
 * broken file, an empty file, a missing file, a FIFO, a link to it, a link to /dev/zero and a
 * folder. FactsTest reads each file on a separate thread under a time bound, so a read that blocks
 * fails the test instead of hanging it. ThumbnailTest checks the size and colour of the decoded
 * frame across times and size bounds.
 */
#include "MediaInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MediaFiles.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

class MediaInfoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<test::TempDir>("trevalo-mediainfo");
        ASSERT_TRUE(test::makeRedThenBlueVideo(path("redblue.mp4")));
        ASSERT_TRUE(test::makeColourVideo(path("wide.mp4"), "green", 320, 120, 1.0));
        // Stream-copies wide.mp4 with a rotate tag of 90. The stored pixels stay 320x120, but the
        // cases expect the upright thumbnail to be 120x320.
        ASSERT_TRUE(test::runFfmpeg("-i " + path("wide.mp4") + " -c copy -metadata:s:v:0 rotate=90",
                                    path("turned.mp4")));
        // A file with a real size of 4096 bytes but no MP4 structure. Its upper-case suffix must
        // still be accepted.
        dir->write("broken.MP4", std::vector<uint8_t>(4096, 0x5a));
        dir->write("empty.mp4", {});
        // Names of recordings that are no regular files: opening the FIFO
        // for reading would wait for a writer that never comes.
        ASSERT_EQ(mkfifo(path("fifo.mp4").c_str(), 0644), 0);
        std::filesystem::create_symlink(path("fifo.mp4"), path("to-fifo.mp4"));
        // A read of /dev/zero never reaches an end of file. This case checks that a link to a
        // non-regular file is refused.
        std::filesystem::create_symlink("/dev/zero", path("zero.mp4"));
        std::filesystem::create_directory(path("folder.mp4"));
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string path(const std::string& name) { return (*dir / name).string(); }

    static std::unique_ptr<test::TempDir> dir;
};
std::unique_ptr<test::TempDir> MediaInfoTest::dir;

enum class Colour { None, Red, Green, Blue };

// The colour of the pixel at (x, y), with a tolerance for the YUV round trip.
Colour colourAt(const Image& image, int x, int y) {
    // Pixels are four bytes in B, G, R, A order, in rows of `width` pixels with no gap, as the
    // size check in the thumbnail test requires. So (x, y) starts at byte (y * width + x) * 4.
    const uint8_t* p = &image.bgra[(static_cast<size_t>(y) * image.width + x) * 4];
    const auto high = [](uint8_t v) { return v > 200; };
    const auto low = [](uint8_t v) { return v < 60; };
    if (p[3] != 255) return Colour::None;
    if (low(p[0]) && low(p[1]) && high(p[2])) return Colour::Red;
    // Green only has to exceed 100 rather than pass the high test, so this green counts even
    // though its component is not near full.
    if (low(p[0]) && p[1] > 100 && low(p[2])) return Colour::Green;
    if (high(p[0]) && low(p[1]) && low(p[2])) return Colour::Blue;
    return Colour::None;
}

TEST_F(MediaInfoTest, DurationIsReadFromTheContainer) {
    EXPECT_NEAR(mediaDuration(path("redblue.mp4")), 2.0, 0.15);
    EXPECT_NEAR(mediaDuration(path("wide.mp4")), 1.0, 0.15);
    EXPECT_EQ(mediaDuration(path("broken.MP4")), 0.0);
    EXPECT_EQ(mediaDuration(path("empty.mp4")), 0.0);
    EXPECT_EQ(mediaDuration(path("missing.mp4")), 0.0);
}

struct FactsCase {
    const char* file;
    bool readable;
    uint64_t size;  // kSizeOfFile: the file's size on disk
    double duration;
};
// All bits set marks a case whose expected size is the file's size on disk, read at run time
// because it depends on the encoder.
constexpr uint64_t kSizeOfFile = ~uint64_t{0};

void PrintTo(const FactsCase& c, std::ostream* os) {
    *os << c.file;
}

class FactsTest : public MediaInfoTest, public ::testing::WithParamInterface<FactsCase> {};

TEST_P(FactsTest, RegularFilesOnlyAndNeverAWaitForAWriter) {
    const FactsCase& c = GetParam();
    // The reads run on a thread of their own. One that a FIFO holds after
    // the bound fails the test and is let go: a writer that comes and goes
    // ends each wait with an end of file.
    auto read = std::async(std::launch::async, [&] {
        // All three readers run on the same file in one task, so a block in any of them trips the
        // bound.
        return std::tuple{mediaFacts(path(c.file)), mediaDuration(path(c.file)),
                          thumbnailAt(path(c.file), 0.0, 0, 0)};
    });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << c.file << " held the reading thread";
        while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // O_RDWR with O_NONBLOCK opens the FIFO without waiting for a reader. Each open and
            // close lets a reader blocked in open go on, or makes a blocked read see end of file.
            // This repeats until the task ends, since one open may come before the reader starts
            // waiting.
            const int writer = ::open(path("fifo.mp4").c_str(), O_RDWR | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        return;
    }
    const auto [facts, duration, image] = read.get();
    EXPECT_EQ(facts.readable, c.readable);
    // broken.MP4 reports its 4096 bytes though it is unreadable. Missing files, the FIFO, the
    // links and the folder report 0.
    const uint64_t size = c.size == kSizeOfFile ? std::filesystem::file_size(path(c.file)) : c.size;
    EXPECT_EQ(facts.size, size);
    EXPECT_NEAR(facts.duration, c.duration, 0.15);
    EXPECT_NEAR(duration, c.duration, 0.15);
    // At time 0, only a readable file yields a non-empty thumbnail.
    EXPECT_EQ(image.width > 0, c.readable);
}

INSTANTIATE_TEST_SUITE_P(Files, FactsTest,
                         ::testing::Values(FactsCase{"redblue.mp4", true, kSizeOfFile, 2.0},
                                           FactsCase{"broken.MP4", false, 4096, 0.0},
                                           FactsCase{"empty.mp4", false, 0, 0.0},
                                           FactsCase{"missing.mp4", false, 0, 0.0},
                                           FactsCase{"fifo.mp4", false, 0, 0.0},
                                           FactsCase{"to-fifo.mp4", false, 0, 0.0},
                                           FactsCase{"zero.mp4", false, 0, 0.0},
                                           FactsCase{"folder.mp4", false, 0, 0.0}));

struct ThumbnailCase {
    const char* file;
    double seconds;
    int maxWidth;
    int maxHeight;
    int width;  // 0: an empty image is expected
    int height;
    Colour colour;
};

class ThumbnailTest : public MediaInfoTest, public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(ThumbnailTest, DecodesTheFirstFrameAtOrAfterTheTime) {
    const ThumbnailCase& c = GetParam();
    const Image image = thumbnailAt(path(c.file), c.seconds, c.maxWidth, c.maxHeight);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    if (c.width == 0) {
        EXPECT_TRUE(image.bgra.empty());
        return;
    }
    ASSERT_EQ(image.bgra.size(), static_cast<size_t>(c.width) * c.height * 4);
    // Checks two opposite corners and the centre, so the whole frame must be the one colour.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {0, 0}, {c.width / 2, c.height / 2}, {c.width - 1, c.height - 1}}) {
        EXPECT_EQ(colourAt(image, x, y), c.colour) << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailTest,
    ::testing::Values(ThumbnailCase{"redblue.mp4", 0.0, 0, 0, 160, 120, Colour::Red},
                      ThumbnailCase{"redblue.mp4", 0.5, 160, 120, 160, 120, Colour::Red},
                      ThumbnailCase{"redblue.mp4", 0.95, 0, 0, 160, 120, Colour::Blue},
                      ThumbnailCase{"redblue.mp4", 1.0, 0, 0, 160, 120, Colour::Blue},
                      ThumbnailCase{"redblue.mp4", 1.9, 80, 80, 80, 60, Colour::Blue},
                      ThumbnailCase{"redblue.mp4", 0.0, 640, 480, 160, 120,
                                    Colour::Red},  // never scaled up
                      ThumbnailCase{"redblue.mp4", 2.5, 0, 0, 0, 0, Colour::None},  // past the end
                      ThumbnailCase{"wide.mp4", 0.0, 80, 80, 80, 30, Colour::Green},
                      ThumbnailCase{"wide.mp4", 0.0, 0, 60, 160, 60, Colour::Green},
                      ThumbnailCase{"turned.mp4", 0.0, 0, 0, 120, 320, Colour::Green},
                      ThumbnailCase{"turned.mp4", 0.0, 60, 60, 23, 60, Colour::Green},
                      ThumbnailCase{"broken.MP4", 0.0, 0, 0, 0, 0, Colour::None},
                      ThumbnailCase{"empty.mp4", 0.0, 0, 0, 0, 0, Colour::None},
                      ThumbnailCase{"missing.mp4", 0.0, 0, 0, 0, 0, Colour::None}));

}  // namespace
}  // namespace trevalo::platform
