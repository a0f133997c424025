#include "MediaInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
        ASSERT_TRUE(test::runFfmpeg("-i " + path("wide.mp4") + " -c copy -metadata:s:v:0 rotate=90",
                                    path("turned.mp4")));
        dir->write("broken.MP4", std::vector<uint8_t>(4096, 0x5a));
        dir->write("empty.mp4", {});
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string path(const std::string& name) { return (*dir / name).string(); }

    static std::unique_ptr<test::TempDir> dir;
};
std::unique_ptr<test::TempDir> MediaInfoTest::dir;

enum class Colour { None, Red, Green, Blue };

// The colour of the pixel at (x, y), with a tolerance for the YUV round trip.
Colour colourAt(const Image& image, int x, int y) {
    const uint8_t* p = &image.bgra[(static_cast<size_t>(y) * image.width + x) * 4];
    const auto high = [](uint8_t v) { return v > 200; };
    const auto low = [](uint8_t v) { return v < 60; };
    if (p[3] != 255) return Colour::None;
    if (low(p[0]) && low(p[1]) && high(p[2])) return Colour::Red;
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
