/*
 * Shows a media player's frames. The view's own video sink is attached as the player's output,
 * each valid frame is kept as a QImage and painted scaled to fit on black, and the image is
 * cleared whenever the player or its source changes.
 */
#include "AVPlayerView.h"

#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace trevalo {

AVPlayerView::AVPlayerView(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &AVPlayerView::frameChanged);
}

AVPlayerView::~AVPlayerView() {
    setPlayer(nullptr);
}

void AVPlayerView::setPlayer(QMediaPlayer* player) {
    if (player_ == player) return;
    // The output is detached only if the old player still uses this view's sink.
    if (player_ != nullptr && player_->videoSink() == sink_) player_->setVideoOutput(nullptr);
    // Drops the old player's sourceChanged hook, so that player can no longer clear the image.
    disconnect(sourceChanged_);
    player_ = player;
    image_ = QImage();
    update();
    if (player_ == nullptr) return;
    player_->setVideoOutput(sink_);
    // Another file: nothing of the last one stays on screen.
    sourceChanged_ = connect(player_, &QMediaPlayer::sourceChanged, this, [this] {
        image_ = QImage();
        update();
    });
}

void AVPlayerView::frameChanged(const QVideoFrame& frame) {
    // Invalid frames keep the last picture on screen.
    if (!frame.isValid()) return;
    image_ = frame.toImage();
    update();
}

void AVPlayerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    // For example, a 1920×1080 frame in a 400×300 view fits as 400×225 and is placed at y 37.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

void AVPlayerView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Only a left-button release inside the view counts as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        touchListener_)
        touchListener_();
}

}  // namespace trevalo
