/*
 * Lays out one row of the local video list. A thumbnail sits on the left, the file name and length
 * are stacked in the middle, and play and menu buttons drawn in code sit on the right.
 * setDataForView picks how the thumbnail loads from the video's read state, and the buttons pass
 * the row's current video to the delegate. The row paints its own white background and a bottom
 * hairline.
 */
#include "LocalVideoCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "ElidedLabel.h"
#include "LazyImageView.h"
#include "LocalVideoCellAction.h"
#include "Utils.h"

namespace trevalo {
namespace {

constexpr int kIconSize = 28;
const QColor kAccent(0, 176, 79);  // the application's green
const QColor kSeparator(0xe3, 0xe4, 0xe6);

// Draws a button icon at twice its size for sharp edges on dense screens.
template <typename Draw>
QIcon makeIcon(Draw draw) {
    // The pixmap is 56 pixels a side and the painter is scaled by 2, so drawings use 28-point
    // coordinates. With ratio 2, the icon shows 28 points wide.
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(2.0, 2.0);
        draw(painter);
    }
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

QIcon playIcon() {
    return makeIcon([](QPainter& p) {
        p.setPen(QPen(kAccent, 1.6));
        p.setBrush(Qt::NoBrush);
        // The circle is inset 1.5 so that the 1.6-wide pen stays inside the 28-point square.
        p.drawEllipse(QRectF(1.5, 1.5, kIconSize - 3, kIconSize - 3));
        QPainterPath triangle;
        // The triangle points right and spans 8.5 to 19.5 down, centred on 14.
        triangle.moveTo(11.0, 8.5);
        triangle.lineTo(20.0, 14.0);
        triangle.lineTo(11.0, 19.5);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(triangle);
    });
}

QIcon moreIcon() {
    return makeIcon([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8a, 0x8f, 0x96));
        for (const qreal x : {7.0, 14.0, 21.0}) p.drawEllipse(QPointF(x, 14.0), 2.2, 2.2);
    });
}

QToolButton* makeButton(const QIcon& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

LocalVideoCell::LocalVideoCell(ImageCache& cache, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(kReuseIdentifier));
    setFixedHeight(kHeight);
    setAutoFillBackground(false);

    thumbnailView_ = new LazyImageView(cache, this);
    // The fixed size also fixes the thumbnail's extraction bound at twice this size.
    thumbnailView_->setFixedSize(kThumbnailWidth, kThumbnailHeight);

    nameLabel_ = new ElidedLabel(this);
    QFont nameFont = nameLabel_->font();
    nameFont.setPixelSize(15);
    nameLabel_->setFont(nameFont);
    nameLabel_->setStyleSheet(QStringLiteral("color: #222222;"));

    lengthLabel_ = new QLabel(this);
    QFont lengthFont = lengthLabel_->font();
    lengthFont.setPixelSize(13);
    lengthLabel_->setFont(lengthFont);
    lengthLabel_->setStyleSheet(QStringLiteral("color: #8a8f96;"));

    playButton_ = makeButton(playIcon(), QStringLiteral("playButton"), this);
    moreButton_ = makeButton(moreIcon(), QStringLiteral("moreButton"), this);
    connect(playButton_, &QToolButton::clicked, this, [this] { playAction(); });
    connect(moreButton_, &QToolButton::clicked, this, [this] { moreAction(); });

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(6);
    // Equal stretches above and below centre the two labels vertically.
    texts->addStretch(1);
    texts->addWidget(nameLabel_);
    texts->addWidget(lengthLabel_);
    texts->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(12);
    row->addWidget(thumbnailView_, 0, Qt::AlignVCenter);
    // Stretch 1 gives the text column all the width left over. The name label has no minimum
    // width, so it is elided instead of pushing the buttons out.
    row->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(playButton_, 0, Qt::AlignVCenter);
    buttons->addWidget(moreButton_, 0, Qt::AlignVCenter);
    row->addLayout(buttons);
}

LocalVideoCell::~LocalVideoCell() = default;

void LocalVideoCell::setDataForView(std::shared_ptr<LocalVideo> video) {
    video_ = std::move(video);
    // With no video, the labels and thumbnail keep what they showed, and the buttons then report a
    // null video.
    if (!video_) return;
    nameLabel_->setText(QString::fromStdString(video_->name()));
    nameLabel_->setToolTip(nameLabel_->text());
    // Nothing is extracted from a file before a background read found it
    // readable.
    switch (video_->readState()) {
        case LocalVideo::ReadState::Read:
            // Read: a thumbnail may be extracted, and the length is known.
            thumbnailView_->setImageWithKey(video_->filePath());
            lengthLabel_->setText(durationText(video_->duration()));
            break;
        case LocalVideo::ReadState::Reading:
            // Reading: only a cached thumbnail is shown, and no length is shown until the read
            // ends.
            thumbnailView_->setCachedImageWithKey(video_->filePath());
            lengthLabel_->clear();
            break;
        case LocalVideo::ReadState::Unreadable:
            // Unreadable: the placeholder is shown even when a thumbnail is cached.
            thumbnailView_->setPlaceholderWithKey(video_->filePath());
            lengthLabel_->setText(durationText(video_->duration()));
            break;
    }
}

void LocalVideoCell::playAction() {
    // Without a delegate, a press does nothing.
    if (delegate_) delegate_->toPlayAction(video_);
}

void LocalVideoCell::moreAction() {
    if (delegate_) delegate_->toShowMenuAction(video_);
}

QString LocalVideoCell::durationText(float seconds) {
    // An unreadable file reports 0; a value that is no number counts as 0 too.
    const long long whole =
        std::isfinite(seconds) && seconds > 0.0f ? static_cast<long long>(seconds) : 0;
    return QString::fromStdString(Utils::timeFormat2(whole));
}

void LocalVideoCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // A hairline under the row, inset like its contents.
    const int left = thumbnailView_->geometry().left();
    painter.fillRect(QRect(left, height() - 1, width() - left, 1), kSeparator);
}

}  // namespace trevalo
