/*
 * Draws the range slider's thumb and track images in code on transparent pixmaps at device pixel
 * ratio 2. A 24-point thumb is 48 pixels square, and the 11 x 3 point track is 22 x 6 pixels.
 * image() maps each known name to one of the two drawings, with its own colour.
 */
#include "SliderImages.h"

#include <QPainter>
#include <QPainterPath>

namespace trevalo {

namespace {

constexpr qreal kScale = 2.0;
constexpr int kThumb = 24;
// One stretchable column sits between two caps: 2 x 5 + 1 = 11 points.
constexpr int kTrackWidth = 2 * SliderImages::kTrackCap + 1;
constexpr int kTrackHeight = 3;

QPixmap canvas(int width, int height) {
    QPixmap pixmap(qRound(width * kScale), qRound(height * kScale));
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A rounded handle with three grip lines, in `fill`.
QPixmap drawThumb(const QColor& fill) {
    QPixmap pixmap = canvas(kThumb, kThumb);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The body is 13 x 21 points, centred in the 24-point square: 5.5 to 18.5 across and 1.5 to
    // 22.5 down.
    const QRectF body(5.5, 1.5, kThumb - 11.0, kThumb - 3.0);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3.5, 3.5);
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.2, Qt::SolidLine, Qt::RoundCap));
    const qreal centre = kThumb / 2.0;
    for (int i = -1; i <= 1; ++i) {
        // The grip lines sit at x 9, 12 and 15 and run from 7.5 to 16.5 down.
        const qreal x = centre + i * 3.0;
        p.drawLine(QPointF(x, 7.5), QPointF(x, kThumb - 7.5));
    }
    return pixmap;
}

QPixmap drawTrack(const QColor& fill) {
    QPixmap pixmap = canvas(kTrackWidth, kTrackHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, kTrackWidth, kTrackHeight), 1.5, 1.5);
    return pixmap;
}

}  // namespace

QPixmap SliderImages::image(const QString& name) {
    if (name == u"btn_sliden_bar") return drawThumb(QColor(0, 176, 79));
    if (name == u"btn_sliden_gray_bar") return drawThumb(QColor(0xa4, 0xa8, 0xae));
    if (name == u"image_slider_bg_gray") return drawTrack(QColor(0xd5, 0xd8, 0xdc));
    if (name == u"image_slider_bg_blue") return drawTrack(QColor(0x1e, 0x88, 0xe5));
    return {};
}

}  // namespace trevalo
