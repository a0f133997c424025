/*
 * Shows one video file in a full-screen window once two independent checks have answered. present
 * starts a background read of the file, bounded by a kOpenLimit timer, and a SoundOutputCheck of
 * the default output. fileChecked and soundChecked record their answers and both call
 * startWhenReady, which begins playing only when the file is ready and the sound answer is known.
 * Any failure, from the read, the timer or the player, goes through showFailure, which sets
 * failed_ for good and keeps playing from starting.
 */
#include "VideoPlayerController.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "Dispatch.h"
#include "Log.h"
#include "MediaInfo.h"
#include "SoundOutputCheck.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "player";

}  // namespace

VideoPlayerController::VideoPlayerController(const QString& filePath, QWidget* parent)
    : QWidget(parent, Qt::Window), filePath_(filePath) {
    // Closing deletes the window, which turns the list's QPointer to it null.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("videoPlayer"));
    setStyleSheet(
        QStringLiteral("#videoPlayer { background: black; }"
                       "QPushButton#closeButton { color: white; background: rgba(255,255,255,40);"
                       " border: none; border-radius: 6px; padding: 6px 16px; font-size: 15px; }"
                       "QLabel#soundNote { color: #d0d0d0; font-size: 14px; }"
                       "QLabel#failureMessage { color: white; font-size: 17px; }"));
    // Lets the #videoPlayer rule paint the black background of this plain QWidget.
    setAttribute(Qt::WA_StyledBackground);

    close_ = new QPushButton(QStringLiteral("关闭"), this);
    close_->setObjectName(QStringLiteral("closeButton"));
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    soundNote_ = new QLabel(kSilentText, this);
    soundNote_->setObjectName(QStringLiteral("soundNote"));
    soundNote_->hide();

    failure_ = new QLabel(this);
    failure_->setObjectName(QStringLiteral("failureMessage"));
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failure_->hide();

    video_ = new QVideoWidget(this);
    player_ = new QMediaPlayer(this);
    player_->setVideoOutput(video_);
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { showFailure(text); });

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    bar->setSpacing(16);
    bar->addWidget(close_);
    bar->addWidget(soundNote_);
    bar->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(video_, 1);
    // The video and the failure message take the same stretch; only one shows, because showFailure
    // hides the video.
    layout->addWidget(failure_, 1);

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
    // Calling present again only brings the window back to full screen; the checks start only
    // once.
    if (presented_) return;
    presented_ = true;

    // Opening a file that does not answer would hold the main thread: the
    // player gets it only once a background read has opened it.
    QPointer<VideoPlayerController> self(this);
    dispatch::asyncGlobal([self, path = filePath_.toStdString()] {
        const platform::MediaFacts facts = platform::mediaFacts(path);
        dispatch::asyncMain([self, facts] {
            if (self) {
                self->fileChecked(facts.readable,
                                  facts.readable ? QString() : QStringLiteral("文件无法读取"));
            }
        });
    });
    // The timer is bound to this window, so it never fires after deletion. A read still busy after
    // 3000 ms counts as a failure, and fileChecked then drops its late answer.
    QTimer::singleShot(kOpenLimit, this, [this] {
        if (!fileReady_) fileChecked(false, QStringLiteral("文件没有响应"));
    });
    SoundOutputCheck::check(this, [this](const QAudioDevice& device, const QString& problem) {
        soundChecked(device, problem);
    });
}

void VideoPlayerController::fileChecked(bool readable, const QString& problem) {
    // The first answer decides: once the file is ready or playing has failed, later answers from
    // the read or the timer do nothing.
    if (fileReady_ || failed_) return;
    if (!readable) {
        showFailure(problem);
        return;
    }
    fileReady_ = true;
    startWhenReady();
}

void VideoPlayerController::soundChecked(const QAudioDevice& device, const QString& problem) {
    // The sound answer may arrive before or after the file's; it is stored until both are in.
    soundKnown_ = true;
    soundDevice_ = device;
    soundProblem_ = problem;
    startWhenReady();
}

void VideoPlayerController::startWhenReady() {
    // A failure latched earlier, such as the open limit passing, keeps playing from starting even
    // when both answers arrive.
    if (!fileReady_ || !soundKnown_ || failed_) return;
    // The player gets a sound output only on a device that has been seen to
    // open; Qt's player would write through a null sink otherwise.
    if (soundDevice_.isNull()) {
        logLine(kTag, "playing " + filePath_.toStdString() +
                          " without sound: " + soundProblem_.toStdString());
        soundNote_->show();
    } else {
        audio_ = new QAudioOutput(soundDevice_, this);
        player_->setAudioOutput(audio_);
    }
    player_->setSource(QUrl::fromLocalFile(filePath_));
    player_->play();
}

void VideoPlayerController::showFailure(const QString& why) {
    // Only the first failure is shown and logged; later errors are ignored.
    if (failed_) return;
    failed_ = true;
    logLine(kTag, "cannot play " + filePath_.toStdString() + ": " + why.toStdString());
    player_->stop();
    video_->hide();
    failure_->setText(kFailureTitle + QStringLiteral("\n") + why);
    failure_->show();
}

void VideoPlayerController::closeEvent(QCloseEvent* event) {
    player_->stop();
    QWidget::closeEvent(event);
}

}  // namespace trevalo
