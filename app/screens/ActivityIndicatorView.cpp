/*
 * Draws a spinner of twelve spokes on a dark rounded square. An 80 ms timer advances the lit spoke
 * and repaints. startAnimating resets the step and shows the view; stopAnimating stops the timer
 * and hides it.
 */
#include "ActivityIndicatorView.h"

#include <QPainter>

namespace trevalo {

namespace {
constexpr int kSpokes = 12;
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(QWidget* parent, int side) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
    hide();
}

void ActivityIndicatorView::startAnimating() {
    step_ = 0;
    timer_.start();
    raise();
    show();
}

void ActivityIndicatorView::stopAnimating() {
    timer_.stop();
    hide();
}

void ActivityIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(rect(), 6, 6);
    p.translate(width() / 2.0, height() / 2.0);
    // The spoke geometry is laid out for a kSide-point square, and this scaling keeps it in
    // proportion at any other side.
    p.scale(width() / double(kSide), height() / double(kSide));
    for (int i = 0; i < kSpokes; ++i) {
        // age counts the steps since spoke i was lit. With step_ 2, spoke 2 has age 0 and alpha
        // 255, while spoke 3 has age 11 and alpha 255 - 11*200/12 = 255 - 183 = 72.
        const int age = (step_ - i + kSpokes) % kSpokes;
        p.setBrush(QColor(255, 255, 255, 255 - age * 200 / kSpokes));
        p.drawRoundedRect(QRectF(-1.5, -14, 3, 8), 1.5, 1.5);
        p.rotate(360.0 / kSpokes);
    }
}

}  // namespace trevalo
