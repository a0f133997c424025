/*
 * Draws the three tab images in code. icon picks one drawing function by name, then renders the
 * same shape twice on a transparent 48-pixel square: grey for the Off state and the selected
 * colour for the On state.
 */
#include "TabImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace trevalo {

namespace {

// All drawing coordinates below assume this 48 by 48 square.
constexpr int kSize = 48;  // drawn at 2x for 24-point tabs

using Drawing = void (*)(QPainter&);

void drawVideo(QPainter& p) {
    p.drawRoundedRect(QRectF(5, 13, 26, 22), 4, 4);
    QPainterPath lens;
    lens.moveTo(33, 20);
    lens.lineTo(43, 14);
    lens.lineTo(43, 34);
    lens.lineTo(33, 28);
    lens.closeSubpath();
    p.drawPath(lens);
}

void drawList(QPainter& p) {
    for (int row = 0; row < 3; ++row) {
        // The rows sit at y 12, 24 and 36.
        const qreal y = 12 + row * 12;
        p.drawEllipse(QRectF(5, y - 3, 6, 6));
        p.drawRoundedRect(QRectF(15, y - 2.5, 28, 5), 2.5, 2.5);
    }
}

void drawTeam(QPainter& p) {
    p.drawEllipse(QRectF(9, 8, 12, 12));
    p.drawEllipse(QRectF(27, 8, 12, 12));
    // Qt angles are in sixteenths of a degree, so 0 to 180*16 is the upper half of the ellipse,
    // drawn as a shoulder.
    p.drawChord(QRectF(3, 22, 24, 26), 0, 180 * 16);
    p.drawChord(QRectF(21, 22, 24, 26), 0, 180 * 16);
}

QPixmap draw(Drawing drawing, const QColor& color) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    drawing(p);
    return pixmap;
}

}  // namespace

QColor TabImages::selectedColor() {
    return QColor::fromRgbF(0.0f, 0.69f, 0.31f);
}

QIcon TabImages::icon(const QString& name) {
    Drawing drawing = nullptr;
    if (name == u"video_tap") drawing = drawVideo;
    if (name == u"list_tap") drawing = drawList;
    if (name == u"team_tap") drawing = drawTeam;
    // Any name other than the three gives a null icon.
    if (!drawing) return {};
    QIcon icon;
    icon.addPixmap(draw(drawing, QColor(0x8e, 0x8e, 0x93)), QIcon::Normal, QIcon::Off);
    icon.addPixmap(draw(drawing, selectedColor()), QIcon::Normal, QIcon::On);
    return icon;
}

}  // namespace trevalo
