/*
 * A label that hides itself. show sets the text and its colour through a style sheet, centres the
 * label in the parent at up to four fifths of the parent's width, and starts a single-shot timer
 * that hides it after kShowMs.
 */
#include "ToastView.h"

namespace trevalo {

ToastView::ToastView(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("toastView"));
    setAlignment(Qt::AlignCenter);
    setMargin(10);
    setWordWrap(true);
    QLabel::hide();
    hide_.setSingleShot(true);
    hide_.setInterval(kShowMs);
    connect(&hide_, &QTimer::timeout, this, &QLabel::hide);
}

void ToastView::show(const QString& text, const QColor& color) {
    setText(text);
    setStyleSheet(QStringLiteral("#toastView { background: rgba(0,0,0,200); border-radius: 5px;"
                                 " color: %1; font-size: 15px; }")
                      .arg(color.name()));
    if (QWidget* p = parentWidget()) {
        // For example, a parent 390 wide gives a maximum width of 312, and word wrap moves longer
        // text onto more lines.
        setMaximumWidth(p->width() * 4 / 5);
        adjustSize();
        move((p->width() - width()) / 2, (p->height() - height()) / 2);
    }
    raise();
    QLabel::show();
    hide_.start();
}

}  // namespace trevalo
