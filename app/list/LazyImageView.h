// The thumbnail of a list row: shows the cached frame of a video, or the
// placeholder while a background thread extracts one. Clips its contents to
// a rounded rectangle and scales them to fill its bounds.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QSize>
#include <chrono>
#include <string>

#include "ImageCache.h"
#include "ImageLoader.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace trevalo {

class LazyImageView : public QLabel {
    Q_OBJECT

  public:
    static constexpr qreal kCornerRadius = 2.0;
    static constexpr int kFadeInMs = 200;
    // Frames are tried at 0.0, 0.1, ... 4.9 seconds, for at most
    // kExtractionLimit in all.
    static constexpr int kAttempts = 50;
    static constexpr double kAttemptStep = 0.1;
    static constexpr std::chrono::milliseconds kExtractionLimit{10000};

    // Main thread. Uses the shared image cache. The parent owns the view.
    explicit LazyImageView(QWidget* parent = nullptr);
    // Main thread. Uses `cache` (not owned); it must outlive the view and
    // every extraction the view starts (see extractionsInFlight).
    explicit LazyImageView(ImageCache& cache, QWidget* parent = nullptr);
    ~LazyImageView() override;

    // Main thread. Empty key: nothing. A cached image for the key: shown at
    // once. Otherwise the placeholder is shown and getThumbnailByPath runs on
    // a new background thread.
    void setImageWithKey(const std::string& key);
    // Main thread. As setImageWithKey, but nothing is extracted: the cached
    // image or the placeholder (a file not known to be readable yet).
    void setCachedImageWithKey(const std::string& key);
    // Main thread. The placeholder for the key, cached image or not (a file
    // that cannot be read).
    void setPlaceholderWithKey(const std::string& key);

    // Any thread; run by setImageWithKey on a background thread. Tries frames
    // of `path` at 0.0, 0.1, ... 4.9 seconds, fitted into `bound`, and stops
    // trying once kExtractionLimit has passed (an attempt that is already
    // waiting on the file is not cut short; the view keeps the placeholder
    // meanwhile). The first frame found is stored in `cache` under `path`
    // and handed to the view's
    // setLazyImage on the main thread, unless the view is gone or shows
    // another key by then. Returns the image (shared with the cache), or
    // null when no attempt yielded one; then nothing is cached.
    static ImageCache::ImagePtr getThumbnailByPath(const std::string& path, ImageCache& cache,
                                                   QSize bound, QPointer<LazyImageView> view);

    // Main thread. Shows `image` and fades the view in over 0.2 seconds
    // without waiting for the fade. Ignores a null image.
    void setLazyImage(const ImageCache::ImagePtr& image);

    // Main thread. The key last given to setImageWithKey.
    const std::string& imageKey() const { return key_; }
    // Main thread. True while the placeholder is shown.
    bool showsPlaceholder() const { return showsPlaceholder_; }
    // Main thread. The size frames are fitted into: twice the view's size.
    QSize thumbnailBound() const;

    // Any thread. Extractions started by any view that have not finished
    // yet; a cache given to views must outlive them.
    static int extractionsInFlight();

    // Any thread. A copy of `image` (premultiplied BGRA) as a QImage; a
    // null QImage for an empty image. The caller owns the result.
    static QImage toQImage(const platform::Image& image);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Makes `key` the view's key; shows its cached image, if any.
    bool showCached(const std::string& key);
    void showImage(const platform::Image& image);
    void showPlaceholder();
    void stopFade();

    ImageCache& cache_;
    std::string key_;
    bool showsPlaceholder_ = false;
    QGraphicsOpacityEffect* fadeEffect_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
};

}  // namespace trevalo
