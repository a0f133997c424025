/*
 * Turns a mouse drag over a full-screen still of the screen into a rectangle in that still's
 * pixels. A press starts a drag at from_, and each move redraws drawn_ between from_ and the
 * pointer. A release converts drawn_ through toScreen and either emits picked or clears the
 * drawing for another try. Escape or a right click closes the overlay and emits cancelled.
 * paintEvent reads drawn_ to darken everything outside it and to label its converted size.
 */
#include "AreaPicker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace trevalo {
namespace {

// The rectangle from one corner to the opposite one, that one's pixel left
// out: a drag of 320 pixels draws 320.
QRect between(QPoint a, QPoint b) {
    // Example: corners (400,300) and (80,100) give top-left (80,100) and size 320 × 200.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QSize(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

}  // namespace

AreaPicker::AreaPicker(QPixmap screen, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      screen_(std::move(screen)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
}

QRect AreaPicker::toScreen(const QRect& drawn) const {
    // A zero-sized overlay has no scale, so the result is an empty rect, which then fails the 2 ×
    // 2 check on release.
    if (width() <= 0 || height() <= 0) return {};
    const double sx = static_cast<double>(screen_.width()) / width();
    const double sy = static_cast<double>(screen_.height()) / height();
    // Both corners are scaled and rounded on their own, and the size is taken from them, so
    // rounding never opens gaps between neighbours. Example: a picture 2560 wide on an overlay
    // 1280 wide gives sx 2, so drawn x 10 width 321 becomes 20..662, width 642. The result is then
    // clipped to the picture.
    const QPoint from(qRound(drawn.x() * sx), qRound(drawn.y() * sy));
    const QPoint to(qRound((drawn.x() + drawn.width()) * sx),
                    qRound((drawn.y() + drawn.height()) * sy));
    return QRect(from, QSize(to.x() - from.x(), to.y() - from.y())).intersected(screen_.rect());
}

void AreaPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), screen_);
    // Everything but the region is darkened.
    const QRegion outside = QRegion(rect()).subtracted(QRegion(drawn_));
    p.setClipRegion(outside);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
    p.setClipping(false);
    if (drawn_.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("拖动鼠标选择录制区域，Esc 取消"));
        return;
    }
    p.setPen(QPen(QColor(0x2a, 0x9d, 0x5c), 2));
    p.drawRect(drawn_.adjusted(0, 0, -1, -1));
    const QRect region = toScreen(drawn_);
    p.setPen(Qt::white);
    p.drawText(drawn_.bottomLeft() + QPoint(4, 16),
               QStringLiteral("%1 × %2").arg(region.width()).arg(region.height()));
}

void AreaPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        giveUp();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    from_ = event->position().toPoint();
    drawn_ = QRect();
    update();
}

void AreaPicker::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    drawn_ = between(from_, event->position().toPoint());
    update();
}

void AreaPicker::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    drawn_ = between(from_, event->position().toPoint());
    const QRect region = toScreen(drawn_);
    // A click without a drag draws nothing: the user may start again.
    if (region.width() < 2 || region.height() < 2) {
        drawn_ = QRect();
        update();
        return;
    }
    // The overlay closes before it emits, as the header promises; WA_DeleteOnClose then deletes it
    // later.
    close();
    emit picked(region);
}

void AreaPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        giveUp();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AreaPicker::giveUp() {
    close();
    emit cancelled();
}

}  // namespace trevalo
