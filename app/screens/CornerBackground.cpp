/*
 * Paints a widget as a rounded rectangle in the palette's window colour and masks the widget to
 * that shape. Its show() starts a single-shot timer that hides the widget again after kVisibleMs.
 */
#include "CornerBackground.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace trevalo {

CornerBackground::CornerBackground(QWidget* parent) : QWidget(parent) {
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kVisibleMs);
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void CornerBackground::show() {
    QWidget::show();
    hideTimer_.start();
}

void CornerBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().window());
}

void CornerBackground::resizeEvent(QResizeEvent*) {
    // Clip children to the rounded shape.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The mask is built from the path's fill polygon, so the corner curves are approximated by
    // straight segments and are rebuilt on each resize.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace trevalo
