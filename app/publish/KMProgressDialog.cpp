/*
 * Builds an overlay that covers its parent: a translucent black fill with a centred, fixed-width
 * white box that holds the title, bar, percentage and cancel button. The showing_ flag makes
 * showDialog and dismiss do nothing when repeated. Each of them tells the optional listener only
 * after the state has changed. dismiss also resets the labels, so the next show starts from "0%".
 * An event filter on the parent keeps the overlay the same size as the parent.
 */
#include "KMProgressDialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "KMProgressListener.h"

namespace trevalo {

KMProgressDialog::KMProgressDialog(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(kUploadingTitle)),
      bar_(new QProgressBar),
      percent_(new QLabel(QStringLiteral("0%"))),
      cancel_(new QPushButton(QStringLiteral("取消"))) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("progressBox"));
    box->setFixedWidth(280);
    box->setStyleSheet(
        QStringLiteral("#progressBox { background: white; border-radius: 8px; }"
                       "QLabel { color: #333; } QPushButton { padding: 6px 18px; }"));
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    title_->setFont(font);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percent_->setMinimumWidth(44);

    auto* row = new QHBoxLayout;
    row->addWidget(bar_, 1);
    row->addWidget(percent_);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(14);
    column->addWidget(title_);
    column->addLayout(row);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (listener_) listener_->onCancelEvent();
    });
    // The parent is dereferenced here, so it must not be null. The filter routes the parent's
    // resize events to eventFilter.
    parent->installEventFilter(this);
    hide();
}

void KMProgressDialog::showDialog() {
    if (showing_) return;
    showing_ = true;
    // Takes the parent's full rect in the parent's coordinates, and raise stacks the overlay above
    // sibling widgets.
    setGeometry(parentWidget()->rect());
    raise();
    show();
    if (listener_) listener_->onShowEvent();
}

void KMProgressDialog::dismiss() {
    if (!showing_) return;
    showing_ = false;
    hide();
    reset();
    if (listener_) listener_->onDismissEvent();
}

void KMProgressDialog::setProgress(int percent) {
    // Out-of-range values are pinned: 130 shows "100%" and the done title, and -5 shows "0%".
    percent = std::clamp(percent, 0, 100);
    bar_->setValue(percent);
    percent_->setText(QStringLiteral("%1%").arg(percent));
    // Only reset puts the uploading title back, so a later value below 100 keeps "完成".
    if (percent == 100) title_->setText(kDoneTitle);
}

void KMProgressDialog::reset() {
    bar_->setValue(0);
    percent_->setText(QStringLiteral("0%"));
    title_->setText(kUploadingTitle);
}

bool KMProgressDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The event goes on to the base filter and is not consumed, so the parent still handles its
    // own resize.
    return QWidget::eventFilter(watched, event);
}

void KMProgressDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An alpha of 110 out of 255 dims the parent but leaves it visible.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

}  // namespace trevalo
