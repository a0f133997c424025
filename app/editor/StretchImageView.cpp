/*
 * Paints a pixmap across its widget's width in three slices. The two caps keep their width, the
 * middle fills the rest, and every slice is scaled to the widget's height.
 */
#include "StretchImageView.h"

#include <QPainter>
#include <algorithm>

namespace trevalo {

StretchImageView::StretchImageView(const QPixmap& image, int cap, QWidget* parent)
    : QWidget(parent), image_(image), cap_(cap) {
    // Clicks pass through to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StretchImageView::setFrame(const QRectF& frame) {
    frame_ = frame;
    setGeometry(frame.toRect());
}

void StretchImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull() || width() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = image_.devicePixelRatio();
    const qreal sourceWidth = image_.width();
    const qreal sourceHeight = image_.height();
    // Caps are counted in source pixels and in points separately. A 22-pixel track at ratio 2 with
    // a 5-point cap takes 10 pixels per cap and leaves 2 for the middle. A view 6 points wide gets
    // 3-point caps and no middle.
    const qreal sourceCap = std::min(cap_ * ratio, sourceWidth / 2);
    const qreal cap = std::min<qreal>(sourceCap / ratio, width() / 2.0);
    const qreal h = height();
    p.drawPixmap(QRectF(0, 0, cap, h), image_, QRectF(0, 0, sourceCap, sourceHeight));
    p.drawPixmap(QRectF(cap, 0, width() - 2 * cap, h), image_,
                 QRectF(sourceCap, 0, sourceWidth - 2 * sourceCap, sourceHeight));
    p.drawPixmap(QRectF(width() - cap, 0, cap, h), image_,
                 QRectF(sourceWidth - sourceCap, 0, sourceCap, sourceHeight));
}

}  // namespace trevalo
