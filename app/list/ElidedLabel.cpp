/*
 * Paints its text shortened in the middle to fit the contents width, while text() keeps the whole
 * string. The Ignored horizontal policy and the zero minimum width let the layout make it narrower
 * than its text.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace trevalo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

}  // namespace trevalo
