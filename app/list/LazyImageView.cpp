/*
 * Shows a video thumbnail, checking the cache first on the main thread. On a miss it shows the
 * placeholder, and a background task tries frames until one is found, caches it and posts it back
 * to fade in. The view's key ties a late result to the row that asked for it, so a reused row
 * ignores older thumbnails. A process-wide counter tracks the extractions still running, since
 * they hold a reference to the cache.
 */
#include "LazyImageView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Dispatch.h"
#include "Log.h"
#include "MediaInfo.h"
#include "Resources.h"

namespace trevalo {
namespace {

// toQImage copies B, G, R, A bytes straight into ARGB32 lines, and these match only on a
// little-endian machine.
static_assert(std::endian::native == std::endian::little, "BGRA bytes are read as ARGB32 words");

std::atomic<int> gExtractionsInFlight{0};

// Counts one extraction for as long as it runs.
class ExtractionCount {
  public:
    // The task holds this through a shared_ptr, so the count falls when the task and its captures
    // are destroyed.
    ExtractionCount() { gExtractionsInFlight.fetch_add(1); }
    ~ExtractionCount() { gExtractionsInFlight.fetch_sub(1); }
    ExtractionCount(const ExtractionCount&) = delete;
    ExtractionCount& operator=(const ExtractionCount&) = delete;
};

const QImage& placeholderImage() {
    // The placeholder is decoded once, on first use, from any thread. A failed decode is logged
    // once, and the null image is then used as the placeholder.
    static const QImage image = [] {
        const auto bytes = resourceData("noimage.png");
        QImage decoded;
        decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
        if (decoded.isNull()) logLine("list", "the placeholder noimage.png cannot be decoded");
        return decoded;
    }();
    return image;
}

}  // namespace

LazyImageView::LazyImageView(QWidget* parent)
    : LazyImageView(ImageCache::sharedImageCache(), parent) {}

LazyImageView::LazyImageView(ImageCache& cache, QWidget* parent) : QLabel(parent), cache_(cache) {
    fadeEffect_ = new QGraphicsOpacityEffect(this);
    fadeEffect_->setOpacity(1.0);
    setGraphicsEffect(fadeEffect_);
}

LazyImageView::~LazyImageView() = default;

void LazyImageView::setImageWithKey(const std::string& key) {
    if (key.empty() || showCached(key)) return;
    showPlaceholder();
    auto count = std::make_shared<ExtractionCount>();
    // The bound is read here on the main thread. The view travels as a QPointer, so a view
    // destroyed in the meantime is seen as null when the result comes back.
    dispatch::asyncGlobal([path = key, &cache = cache_, bound = thumbnailBound(),
                           view = QPointer<LazyImageView>(this), count = std::move(count)] {
        getThumbnailByPath(path, cache, bound, view);
    });
}

void LazyImageView::setCachedImageWithKey(const std::string& key) {
    if (key.empty() || showCached(key)) return;
    showPlaceholder();
}

void LazyImageView::setPlaceholderWithKey(const std::string& key) {
    if (key.empty()) return;
    key_ = key;
    showPlaceholder();
}

bool LazyImageView::showCached(const std::string& key) {
    // The key is set even on a miss, so a pending extraction for the previous key no longer
    // matches.
    key_ = key;
    const ImageCache::ImagePtr cached = cache_.imageFromKey(key);
    if (!cached) return false;
    stopFade();
    showImage(*cached);
    return true;
}

ImageCache::ImagePtr LazyImageView::getThumbnailByPath(const std::string& path, ImageCache& cache,
                                                       QSize bound, QPointer<LazyImageView> view) {
    const auto deadline = std::chrono::steady_clock::now() + kExtractionLimit;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (std::chrono::steady_clock::now() > deadline) {
            logLine("list", "no thumbnail of " + path + " within " +
                                std::to_string(kExtractionLimit.count()) + " ms");
            return nullptr;
        }
        platform::Image frame =
            platform::thumbnailAt(path, attempt * kAttemptStep, bound.width(), bound.height());
        // A frame with no size means there is no image at that time, and the loop tries the next
        // one.
        if (frame.width <= 0 || frame.height <= 0) continue;
        auto image = std::make_shared<const platform::Image>(std::move(frame));
        // The image is cached before it is posted, so a row that asks for this path in the
        // meantime finds it without another extraction.
        cache.storeImage(image, path);
        dispatch::asyncMain([view = std::move(view), image, path] {
            // A row reused for another key keeps what it shows.
            if (view && view->imageKey() == path) view->setLazyImage(image);
        });
        return image;
    }
    logLine("list", "no thumbnail in the first 5 seconds of " + path);
    return nullptr;
}

void LazyImageView::setLazyImage(const ImageCache::ImagePtr& image) {
    if (!image) return;
    showImage(*image);
    // Any running fade is stopped first, so its reset to full opacity happens before the new fade
    // starts from 0.
    stopFade();
    fadeEffect_->setOpacity(0.0);
    fade_ = new QPropertyAnimation(fadeEffect_, "opacity", this);
    fade_->setDuration(kFadeInMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize LazyImageView::thumbnailBound() const {
    // An 80 x 60 view asks for frames fitted into 160 x 120.
    return size() * 2;
}

int LazyImageView::extractionsInFlight() {
    return gExtractionsInFlight.load();
}

QImage LazyImageView::toQImage(const platform::Image& image) {
    if (image.width <= 0 || image.height <= 0) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    // Each row takes width x 4 bytes. A 3 x 2 image needs 12-byte rows and at least 24 bytes; with
    // fewer, a null QImage is returned.
    if (image.bgra.size() < rowBytes * static_cast<std::size_t>(image.height)) return {};
    QImage out(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(out.scanLine(y), image.bgra.data() + rowBytes * static_cast<std::size_t>(y),
                    rowBytes);
    }
    return out;
}

void LazyImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    const QPixmap shown = pixmap();
    if (shown.isNull()) return;
    // Fill the bounds, keeping the aspect ratio; the overflow is clipped.
    QRect target(QPoint(0, 0), shown.size().scaled(size(), Qt::KeepAspectRatioByExpanding));
    // The scaled size covers the view on both axes. A 200 x 100 pixmap in an 80 x 60 view becomes
    // 120 x 60, centred, with 20 cut off each side.
    target.moveCenter(rect().center());
    painter.drawPixmap(target, shown);
}

void LazyImageView::showImage(const platform::Image& image) {
    showsPlaceholder_ = false;
    setPixmap(QPixmap::fromImage(toQImage(image)));
}

void LazyImageView::showPlaceholder() {
    stopFade();
    showsPlaceholder_ = true;
    setPixmap(QPixmap::fromImage(placeholderImage()));
}

void LazyImageView::stopFade() {
    if (fade_) fade_->stop();  // deletes itself
    fadeEffect_->setOpacity(1.0);
}

}  // namespace trevalo
