// The view a player shows its picture in: the latest video frame, scaled to
// fit on black. A click runs the touch listener.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace trevalo {

class AVPlayerView : public QWidget {
    Q_OBJECT

  public:
    // Main thread. The parent owns the view.
    explicit AVPlayerView(QWidget* parent = nullptr);
    ~AVPlayerView() override;

    // Main thread. The player whose picture the view shows (not owned; may
    // be null). The view must outlive its use by the player or be replaced.
    QMediaPlayer* player() const { return player_; }
    void setPlayer(QMediaPlayer* player);

    // Main thread. Runs after a click on the view has been handled.
    void setTouchListener(std::function<void()> listener) { touchListener_ = std::move(listener); }

    // Main thread. The frame shown last (null before the first).
    const QImage& currentImage() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void frameChanged(const QVideoFrame& frame);

    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QImage image_;
    QMetaObject::Connection sourceChanged_;
    std::function<void()> touchListener_;
};

}  // namespace trevalo
