/*
 * Checks LazyImageView, which shows a video's thumbnail with the file path as its key. A frame
 * already in the ImageCache is shown at once. Otherwise a placeholder is shown while a frame is
 * extracted in the background, stored in the cache and faded in. The tests also cover the
 * conversion from the platform's premultiplied BGRA image to a QImage, frames that arrive late,
 * and files from which no frame can be made. The fixture's TearDown waits for every extraction
 * before the cache it owns is destroyed.
 */
#include "LazyImageView.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <cstring>
#include <memory>

#include "ImageCache.h"
#include "ListTestHelpers.h"
#include "MediaFiles.h"
#include "Resources.h"

namespace trevalo {
namespace {

using test::waitFor;

// Builds an opaque image of one colour from bytes in B, G, R order, so solidImage(8, 6, 0xff, 0,
// 0) is an 8 by 6 image of pure blue.
std::shared_ptr<const platform::Image> solidImage(int width, int height, uint8_t b, uint8_t g,
                                                  uint8_t r) {
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = height;
    for (int i = 0; i < width * height; ++i) image->bgra.insert(image->bgra.end(), {b, g, r, 255});
    return image;
}

QImage shown(const LazyImageView& view) {
    return view.pixmap().toImage();
}

// The bundled placeholder, converted to the same format as the shown image so that the two compare
// pixel for pixel.
QImage placeholder() {
    const auto bytes = resourceData("noimage.png");
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class LazyImageViewTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(test::waitForExtractions()); }

    test::TempDir dir_;
    ImageCache cache_;
};

TEST(LazyImageViewConversion, KeepsPremultipliedBgraPixelsAndRejectsShortBuffers) {
    platform::Image image;
    image.width = 2;
    image.height = 2;
    // Opaque orange, half-transparent premultiplied green, transparent, opaque blue.
    image.bgra = {0x00, 0x80, 0xff, 0xff, 0x00, 0x40, 0x00, 0x80,
                  0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff};
    const QImage out = LazyImageView::toQImage(image);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(out.size(), QSize(2, 2));
    auto word = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(out.constScanLine(y))[x];
    };
    // The bytes are copied unchanged. On a little-endian machine, B, G, R, A = 00, 80, ff, ff read
    // as the word 0xAARRGGBB = 0xffff8000.
    EXPECT_EQ(word(0, 0), 0xffff8000u);
    EXPECT_EQ(word(1, 0), 0x80004000u);
    EXPECT_EQ(word(0, 1), 0x00000000u);
    EXPECT_EQ(word(1, 1), 0xff0000ffu);

    EXPECT_TRUE(LazyImageView::toQImage(platform::Image{}).isNull());
    // Twelve bytes fall short of the 2 x 2 x 4 = 16 that a 2 by 2 image needs, so the conversion
    // gives a null image.
    image.bgra.resize(12);
    EXPECT_TRUE(LazyImageView::toQImage(image).isNull());
}

TEST_F(LazyImageViewTest, EmptyKeyChangesNothing) {
    LazyImageView view(cache_);
    view.resize(100, 60);
    view.setImageWithKey("");
    EXPECT_TRUE(view.pixmap().isNull());
    EXPECT_TRUE(view.imageKey().empty());
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(LazyImageView::extractionsInFlight(), 0);
}

TEST_F(LazyImageViewTest, CachedImageIsShownAtOnceWithoutExtraction) {
    const std::string key = (dir_ / "cached.mp4").string();  // no such file
    cache_.storeImage(solidImage(8, 6, 0xff, 0, 0), key);
    LazyImageView view(cache_);
    view.resize(100, 60);
    view.setImageWithKey(key);
    // No extraction started: with no file at the key, only the cache could have supplied the
    // frame.
    EXPECT_EQ(LazyImageView::extractionsInFlight(), 0);
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(shown(view).size(), QSize(8, 6));
    EXPECT_TRUE(test::near(test::centreColour(shown(view)), Qt::blue));
}

TEST_F(LazyImageViewTest, PlaceholderThenExtractedFrameFadingIn) {
    const std::string path = (dir_ / "green.mp4").string();
    ASSERT_TRUE(test::makeColourVideo(path, "lime", 640, 360, 1.0));
    LazyImageView view(cache_);
    view.resize(100, 60);
    view.show();
    view.setImageWithKey(path);
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_EQ(shown(view).convertToFormat(QImage::Format_ARGB32_Premultiplied), placeholder());

    ASSERT_TRUE(waitFor([&] { return !view.showsPlaceholder(); }));
    const ImageCache::ImagePtr cached = cache_.imageFromKey(path);
    ASSERT_NE(cached, nullptr);
    // Fitted into twice the view's size, keeping the 16:9 shape.
    EXPECT_EQ(cached->width, 200);
    // The 640 by 360 frame fits a 200 by 120 box by its width, so its height is 200 * 360 / 640 =
    // 112.5, rounded either way.
    EXPECT_NEAR(cached->height, 112.5, 1.0);
    EXPECT_EQ(shown(view).size(), QSize(cached->width, cached->height));
    EXPECT_TRUE(test::near(test::centreColour(shown(view)), QColor(0, 255, 0)));
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(waitFor([&] { return fade->opacity() == 1.0; }));
}

TEST_F(LazyImageViewTest, LateFrameIsNotAppliedToAViewShowingAnotherKeyOrGone) {
    const std::string red = (dir_ / "red.mp4").string();
    ASSERT_TRUE(test::makeColourVideo(red, "red", 160, 120, 1.0));
    const std::string other = (dir_ / "other.mp4").string();
    cache_.storeImage(solidImage(8, 6, 0xff, 0, 0), other);

    LazyImageView view(cache_);
    view.resize(100, 60);
    view.setImageWithKey(red);
    view.setImageWithKey(other);  // the row was reused before the frame came
    auto gone = std::make_unique<LazyImageView>(cache_);
    gone->resize(100, 60);
    gone->setImageWithKey(red);
    // The view is deleted while its extraction is still running, so the finished frame must not
    // reach it.
    gone.reset();

    ASSERT_TRUE(test::waitForExtractions());
    ASSERT_NE(cache_.imageFromKey(red), nullptr);  // both extractions still cache it
    QApplication::processEvents();
    // The late red frame was dropped because the view's key had already moved on to the cached
    // blue image.
    EXPECT_EQ(view.imageKey(), other);
    EXPECT_TRUE(test::near(test::centreColour(shown(view)), Qt::blue));
}

TEST_F(LazyImageViewTest, UnreadableFileKeepsPlaceholderAndCachesNothing) {
    const std::string path = dir_.write("broken.mp4", std::vector<uint8_t>(4096, 0x5a));
    // Bytes that are not a video give no thumbnail and leave the cache empty.
    EXPECT_EQ(LazyImageView::getThumbnailByPath(path, cache_, QSize(200, 120), nullptr), nullptr);
    EXPECT_EQ(cache_.count(), 0u);

    LazyImageView view(cache_);
    view.resize(100, 60);
    view.setImageWithKey(path);
    ASSERT_TRUE(test::waitForExtractions());
    QApplication::processEvents();
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_EQ(cache_.imageFromKey(path), nullptr);
}

}  // namespace
}  // namespace trevalo
