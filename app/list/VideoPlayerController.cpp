#include "VideoPlayerController.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "Log.h"

namespace trevalo {

VideoPlayerController::VideoPlayerController(const QString& filePath, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("videoPlayer"));
    setStyleSheet(
        QStringLiteral("#videoPlayer { background: black; }"
                       "QPushButton#closeButton { color: white; background: rgba(255,255,255,40);"
                       " border: none; border-radius: 6px; padding: 6px 16px; font-size: 15px; }"));
    setAttribute(Qt::WA_StyledBackground);

    close_ = new QPushButton(QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    video_ = new QVideoWidget(this);
    audio_ = new QAudioOutput(this);
    player_ = new QMediaPlayer(this);
    player_->setAudioOutput(audio_);
    player_->setVideoOutput(video_);
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [filePath](QMediaPlayer::Error, const QString& text) {
                logLine("player",
                        "cannot play " + filePath.toStdString() + ": " + text.toStdString());
            });
    player_->setSource(QUrl::fromLocalFile(filePath));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    bar->addWidget(close_);
    bar->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(video_, 1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

VideoPlayerController::~VideoPlayerController() {
    player_->stop();
    player_->setVideoOutput(nullptr);
}

void VideoPlayerController::present() {
    showFullScreen();
    player_->play();
}

void VideoPlayerController::closeEvent(QCloseEvent* event) {
    player_->stop();
    QWidget::closeEvent(event);
}

}  // namespace trevalo
