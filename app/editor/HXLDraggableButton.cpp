/*
 * Keeps a fractional origin, while the widget sits at that origin rounded. A press records the
 * pointer's offset within the thumb. Each move made with the left button held shifts the origin by
 * the change of that offset, clamps it into the limits and tells the delegate.
 */
#include "HXLDraggableButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "HXLDraggableButtonDelegate.h"

namespace trevalo {

HXLDraggableButton::HXLDraggableButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SizeHorCursor);
}

void HXLDraggableButton::setOriginX(double x) {
    originX_ = x;
    // For example, 37.6 places the widget at 38, but originX keeps 37.6, so repeated moves do not
    // add up rounding.
    move(static_cast<int>(std::lround(x)), y());
}

void HXLDraggableButton::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

double HXLDraggableButton::touchX(const QMouseEvent* event) const {
    return mapToParent(event->position()).x() - originX_;
}

void HXLDraggableButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    startLocation_ = QPointF(touchX(event), event->position().y());
    event->accept();
}

void HXLDraggableButton::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    // The press point stays under the pointer. For example, with origin 50 and a press offset of
    // 10, a pointer at parent x 65 gives an offset of 15, so the new origin is 55.
    const double moved = originX_ + (touchX(event) - startLocation_.x());
    setOriginX(std::clamp(moved, static_cast<double>(limitLeft_),
                          std::max(static_cast<double>(limitLeft_), double{limitRight_})));
    if (delegate_ != nullptr) delegate_->dragWithButton(this);
    event->accept();
}

void HXLDraggableButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void HXLDraggableButton::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), image_);
}

}  // namespace trevalo
