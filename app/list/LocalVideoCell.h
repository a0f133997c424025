// One row of the video list: thumbnail, name, duration, a play button and a
// "more" button.
#pragma once

#include <QWidget>
#include <memory>

#include "LocalVideo.h"

class QLabel;
class QToolButton;

namespace trevalo {

class ElidedLabel;
class ImageCache;
class LazyImageView;
class LocalVideoCellAction;

class LocalVideoCell : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kReuseIdentifier = "LocalCell";
    static constexpr int kHeight = 75;
    static constexpr int kThumbnailWidth = 100;
    static constexpr int kThumbnailHeight = 60;

    // Main thread. Thumbnails come from `cache` (not owned; it must outlive
    // the row's extractions). The parent (the list) owns the row.
    explicit LocalVideoCell(ImageCache& cache, QWidget* parent = nullptr);
    ~LocalVideoCell() override;

    // Main thread. Keeps `video` (shared with the library) and shows its
    // name. A Read video shows its duration text and starts its thumbnail;
    // one still Reading shows no duration and only a cached thumbnail; an
    // Unreadable one shows the placeholder. Called again when the read ends.
    void setDataForView(std::shared_ptr<LocalVideo> video);

    // Main thread; the play and "more" buttons. Call the delegate's
    // toPlayAction / toShowMenuAction with the row's record, if a delegate
    // is set.
    void playAction();
    void moreAction();

    // Main thread. Not owned (the list that owns the row); null for none.
    LocalVideoCellAction* delegate() const { return delegate_; }
    void setDelegate(LocalVideoCellAction* delegate) { delegate_ = delegate; }

    // Main thread. The record shown; shared with the library.
    const std::shared_ptr<LocalVideo>& video() const { return video_; }

    // Main thread. The row's widgets, owned by the row.
    LazyImageView* thumbnailView() const { return thumbnailView_; }
    ElidedLabel* nameLabel() const { return nameLabel_; }
    QLabel* lengthLabel() const { return lengthLabel_; }
    QToolButton* playButton() const { return playButton_; }
    QToolButton* moreButton() const { return moreButton_; }

    // The duration text of a row: the seconds truncated to whole seconds
    // and formatted by Utils::timeFormat2. Any thread.
    static QString durationText(float seconds);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LazyImageView* thumbnailView_ = nullptr;
    ElidedLabel* nameLabel_ = nullptr;
    QLabel* lengthLabel_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    LocalVideoCellAction* delegate_ = nullptr;
    std::shared_ptr<LocalVideo> video_;
};

}  // namespace trevalo
