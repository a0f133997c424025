/*
 * The trim editor screen. It builds the player view, a playback slider with its time, a range
 * slider with end labels, a progress bar and a save button, and it forwards user events to
 * EditorLogic, then shows what that returns. resetParams runs on every appearance: it loads the
 * video's file and registers player observers in itemObservers_, which hiding or the next reset
 * removes. Saving hands an ExportRequest to ExportSession, polls its progress on mTimer_, and on
 * success reloads the screen on the new file and shows a toast. A hidden play button means the
 * video is playing.
 */
#include "EditorViewController.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "AVPlayerView.h"
#include "ActionSheet.h"
#include "ActivityIndicatorView.h"
#include "ExportSession.h"
#include "HXLCustomSlider.h"
#include "Log.h"
#include "PublishHandOver.h"
#include "SoundOutputCheck.h"
#include "ToastView.h"
#include "Utils.h"

namespace trevalo {

namespace {

constexpr std::string_view kTag = "editor";
constexpr int kSideMargin = 21;
constexpr int kPlayButtonSide = 64;

const char* kEditorStyle = R"(
trevalo--EditorViewController { background: #ffffff; }
QLabel#timeLabel, QLabel#minLabel, QLabel#maxLabel { color: #5f6368; font-size: 13px; }
QPushButton#editButton { background: #00b04f; color: white; border: none; border-radius: 6px;
                         font-size: 17px; padding: 10px; }
QPushButton#editButton:disabled { background: #c4c8cc; }
QPushButton#playButton { background: transparent; border: none; }
QProgressBar#progressView { background: #e3e4e6; border: none; border-radius: 2px; }
QProgressBar#progressView::chunk { background: #00b04f; border-radius: 2px; }
)";

QIcon playIcon() {
    QPixmap pixmap(kPlayButtonSide * 2, kPlayButtonSide * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 230), 2.0));
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawEllipse(QRectF(2, 2, kPlayButtonSide - 4, kPlayButtonSide - 4));
    QPainterPath triangle;
    triangle.moveTo(26, 20);
    triangle.lineTo(46, 32);
    triangle.lineTo(26, 44);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 240));
    p.drawPath(triangle);
    return QIcon(pixmap);
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The same colour values as TabImages::selectedColor.
QColor EditorViewController::savedColor() {
    return QColor::fromRgbF(0.0f, 0.69f, 0.31f);
}

EditorViewController::EditorViewController(std::shared_ptr<LocalVideo> editVideo,
                                           std::filesystem::path documents, Exporter exporter,
                                           QWidget* parent)
    : BaseViewController(parent), logic_(std::move(editVideo), std::move(documents)) {
    setTitle(QStringLiteral("编辑"));
    setRightButton(QStringLiteral("发布"), [this] { showPlatforms(); });
    // Publishing goes through this callable, with the sheet index that was tapped.
    openPublish_ = [](EditorViewController& from, std::shared_ptr<LocalVideo> video, int index) {
        PublishHandOver::handOver(from, video, index);
    };

    buildViews();
    buildPlatformSheet();
    // This screen receives the range slider's callbacks.
    mSlider_->setDelegate(this);

    mAVPlayer_ = new QMediaPlayer(this);
    // Sound only through an output that was seen to open (Qt's player would
    // write through a null sink otherwise); until then, and without one, the
    // video plays without sound.
    SoundOutputCheck::check(this, [this](const QAudioDevice& device, const QString& problem) {
        if (device.isNull()) {
            logLine(kTag, "playing without sound: " + problem.toStdString());
            return;
        }
        audio_ = new QAudioOutput(device, this);
        mAVPlayer_->setAudioOutput(audio_);
    });
    playbackView_->setPlayer(mAVPlayer_);
    connect(mAVPlayer_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& error) {
                logLine(kTag, "cannot play " + logic_.editVideo()->filePath() + ": " +
                                  error.toStdString());
            });
    // The view's listener must not keep the screen alive or outlive it.
    playbackView_->setTouchListener([this] {
        // A tap on a playing video pauses it and shows the play button again.
        if (playButton_->isHidden()) {
            playButton_->show();
            mAVPlayer_->pause();
        }
    });

    playbackTimeObserver_.setInterval(kObserverIntervalMs);
    connect(&playbackTimeObserver_, &QTimer::timeout, this,
            &EditorViewController::playbackTimeTick);
    mTimer_.setInterval(kProgressIntervalMs);
    connect(&mTimer_, &QTimer::timeout, this, &EditorViewController::progressUpdate);

    // Parented to this screen, but the destructor deletes it first.
    exportSession_ = new ExportSession(std::move(exporter), this);
    connect(exportSession_, &ExportSession::finished, this, &EditorViewController::exportFinished);
}

EditorViewController::~EditorViewController() {
    // Ends the export first: its thread reports to this screen.
    delete exportSession_;
    exportSession_ = nullptr;
    stopObservingItem();
    playbackView_->setPlayer(nullptr);
    mAVPlayer_->stop();
}

void EditorViewController::buildViews() {
    setObjectName(QStringLiteral("editor"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kEditorStyle));

    playbackView_ = new AVPlayerView(this);
    playbackView_->setObjectName(QStringLiteral("playbackView"));
    playbackView_->setFixedHeight(220);
    // A child of the playback view, centred over the picture by the grid overlay.
    playButton_ = new QPushButton(playbackView_);
    playButton_->setObjectName(QStringLiteral("playButton"));
    playButton_->setIcon(playIcon());
    playButton_->setIconSize(QSize(kPlayButtonSide, kPlayButtonSide));
    playButton_->setFixedSize(kPlayButtonSide, kPlayButtonSide);
    playButton_->setFocusPolicy(Qt::NoFocus);
    auto* overlay = new QGridLayout(playbackView_);
    overlay->addWidget(playButton_, 0, 0, Qt::AlignCenter);
    connect(playButton_, &QPushButton::clicked, this, &EditorViewController::playAction);

    mPlayerSlider_ = new QSlider(Qt::Horizontal, this);
    mPlayerSlider_->setObjectName(QStringLiteral("playerSlider"));
    // Empty until the duration is known.
    mPlayerSlider_->setRange(0, 0);
    connect(mPlayerSlider_, &QSlider::valueChanged, this,
            &EditorViewController::playerSliderValueChanged);
    timeLabel_ = new QLabel(this);
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    auto* playback = new QHBoxLayout;
    playback->setContentsMargins(16, 8, 16, 8);
    playback->setSpacing(10);
    playback->addWidget(mPlayerSlider_, 1);
    playback->addWidget(timeLabel_);

    mSlider_ = new HXLCustomSlider(this);
    mSlider_->setObjectName(QStringLiteral("rangeSlider"));
    minLabel_ = new QLabel(this);
    minLabel_->setObjectName(QStringLiteral("minLabel"));
    maxLabel_ = new QLabel(this);
    maxLabel_->setObjectName(QStringLiteral("maxLabel"));
    maxLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* labels = new QHBoxLayout;
    labels->addWidget(minLabel_);
    labels->addStretch(1);
    labels->addWidget(maxLabel_);

    progressView_ = new QProgressBar(this);
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setRange(0, kProgressSteps);
    progressView_->setValue(0);
    progressView_->setTextVisible(false);
    progressView_->setFixedHeight(4);

    editButton_ = new QPushButton(QStringLiteral("保存"), this);
    editButton_->setObjectName(QStringLiteral("editButton"));
    // Stays disabled until a selection drops at least a second at one end.
    editButton_->setEnabled(false);
    connect(editButton_, &QPushButton::clicked, this, &EditorViewController::editAction);

    auto* trim = new QVBoxLayout;
    trim->setContentsMargins(kSideMargin, 12, kSideMargin, 0);
    trim->setSpacing(6);
    trim->addWidget(mSlider_);
    trim->addLayout(labels);
    trim->addSpacing(12);
    trim->addWidget(progressView_);
    trim->addSpacing(18);
    trim->addWidget(editButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(playbackView_);
    layout->addLayout(playback);
    layout->addLayout(trim);
    layout->addStretch(1);

    // Not in the layout: resizeEvent keeps it centred.
    indicatorView_ = new ActivityIndicatorView(this);
    indicatorView_->setObjectName(QStringLiteral("indicatorView"));
    toastView_ = new ToastView(this);
}

void EditorViewController::buildPlatformSheet() {
    platformSheet_ = new ActionSheet(this);
    platformSheet_->setTitle(QStringLiteral("发布至:"));
    platformSheet_->addButtonWithTitle(QStringLiteral("优酷网"));
    platformSheet_->addButtonWithTitle(QStringLiteral("KovraTV"));
    platformSheet_->addButtonWithTitle(QStringLiteral("取消"), ActionSheet::Style::Cancel);
    connect(platformSheet_, &ActionSheet::clickedButtonAtIndex, this,
            &EditorViewController::actionSheetClickedButtonAtIndex);
}

void EditorViewController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    indicatorView_->move((width() - indicatorView_->width()) / 2,
                         (height() - indicatorView_->height()) / 2);
}

void EditorViewController::viewWillAppear() {
    resetParams();
}

void EditorViewController::hideEvent(QHideEvent* event) {
    BaseViewController::hideEvent(event);
    // Only hides sent by the program pause and stop observing, not spontaneous ones such as
    // minimising the window.
    if (!event->spontaneous()) viewWillDisappear();
}

void EditorViewController::viewWillDisappear() {
    stopObservingItem();
    pauseIfPlaying();
}

void EditorViewController::stopObservingItem() {
    for (const QMetaObject::Connection& c : itemObservers_) disconnect(c);
    itemObservers_.clear();
    playbackTimeObserver_.stop();
}

void EditorViewController::pauseIfPlaying() {
    if (playButton_->isHidden()) {
        playButton_->show();
        mAVPlayer_->pause();
    }
}

void EditorViewController::resetParams() {
    stopObservingItem();
    playButton_->show();
    // Reloaded on every appearance, and after a successful export this is the new file's path.
    mAVPlayer_->setSource(QUrl::fromLocalFile(text(logic_.editVideo()->filePath())));
    // Paused rather than stopped: the picture at the position shows.
    mAVPlayer_->pause();
    itemObservers_.push_back(connect(mAVPlayer_, &QMediaPlayer::mediaStatusChanged, this,
                                     &EditorViewController::mediaStatusChanged));
    itemObservers_.push_back(connect(mAVPlayer_, &QMediaPlayer::durationChanged, this,
                                     &EditorViewController::applyDuration));
    // Applies the player's current values right away. The duration may still be 0, in which case
    // durationChanged sets the controls again.
    applyDuration(mAVPlayer_->duration());
    mediaStatusChanged(mAVPlayer_->mediaStatus());
}

void EditorViewController::applyDuration(qint64 durationMs) {
    logic_.resetParams(durationMs);
    {
        // Blocked so that setting the range and value does not seek the player through
        // playerSliderValueChanged.
        const QSignalBlocker block(mPlayerSlider_);
        mPlayerSlider_->setRange(0, logic_.valueMax());
        mPlayerSlider_->setValue(0);
    }
    timeLabel_->setText(text(Utils::timeFormat(0)));

    // The maximum is set before the current ends, so the full selection covers the whole duration.
    mSlider_->initialParams();
    mSlider_->setValueMax(logic_.valueMax());
    mSlider_->setValueMin(0);
    mSlider_->setValueMinCurrent(0);
    mSlider_->setValueMaxCurrent(mSlider_->valueMax());

    editButton_->setEnabled(false);
    minLabel_->setText(text(logic_.minText()));
    maxLabel_->setText(text(logic_.maxText()));
}

void EditorViewController::mediaStatusChanged(QMediaPlayer::MediaStatus status) {
    switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            // Ticks start once media is loaded and keep running until stopObservingItem.
            if (!playbackTimeObserver_.isActive()) playbackTimeObserver_.start();
            break;
        case QMediaPlayer::EndOfMedia:
            // After the player has finished its own end handling.
            QMetaObject::invokeMethod(this, &EditorViewController::moviePlayDidEnd,
                                      Qt::QueuedConnection);
            break;
        default:
            break;
    }
}

void EditorViewController::playbackTimeTick() {
    // Leaves the slider alone while the user is dragging it.
    if (mPlayerSlider_->isSliderDown()) return;
    const EditorLogic::PlaybackTick tick = EditorLogic::playbackTick(mAVPlayer_->position());
    {
        const QSignalBlocker block(mPlayerSlider_);
        mPlayerSlider_->setValue(static_cast<int>(tick.sliderValue));
    }
    timeLabel_->setText(text(tick.text));
}

void EditorViewController::playAction() {
    mAVPlayer_->play();
    playButton_->hide();
}

void EditorViewController::playerSliderValueChanged(int value) {
    // Slider values are milliseconds, so the value is used as the position directly.
    mAVPlayer_->setPosition(value);
}

void EditorViewController::moviePlayDidEnd() {
    mAVPlayer_->setPosition(0);
    {
        const QSignalBlocker block(mPlayerSlider_);
        mPlayerSlider_->setValue(0);
    }
    playButton_->show();
}

void EditorViewController::customSliderValueChanged(HXLCustomSlider* slider) {
    const std::optional<int32_t> seek =
        logic_.customSliderValueChanged(slider->valueMinCurrent(), slider->valueMaxCurrent());
    if (seek) mAVPlayer_->setPosition(*seek);
    minLabel_->setText(text(logic_.minText()));
    maxLabel_->setText(text(logic_.maxText()));
    editButton_->setEnabled(logic_.editEnabled());
}

void EditorViewController::editAction() {
    // Ignores taps while an export runs or while the selection is too small.
    if (logic_.exporting() || !logic_.editEnabled()) return;
    pauseIfPlaying();
    const ExportRequest request = logic_.editAction();
    logLine(kTag, "exporting " + std::to_string(request.startMs) + "-" +
                      std::to_string(request.stopMs) + " ms of " + request.sourcePath + " to " +
                      request.targetPath);
    indicatorView_->startAnimating();
    progressView_->setValue(0);
    // The whole screen stays disabled until exportFinished.
    setEnabled(false);
    mTimer_.start();
    exportSession_->start(request);
}

void EditorViewController::progressUpdate() {
    const double progress = exportSession_->progress();
    // Progress from 0 to 1 is scaled to the bar's kProgressSteps. The timer stops when it reaches
    // 1.
    progressView_->setValue(static_cast<int>(std::lround(progress * kProgressSteps)));
    if (progress >= 1.0) stopProgressTimer();
}

void EditorViewController::stopProgressTimer() {
    mTimer_.stop();
    progressView_->setValue(0);
}

void EditorViewController::exportFinished(const ExportResult& result) {
    logic_.exportFinished(result.ok);
    if (result.ok) {
        logLine(kTag, "exported " + logic_.trimedVideoPath());
        // Reloads on the new file, so the selection again covers the whole trimmed video.
        resetParams();
    }
    indicatorView_->stopAnimating();
    setEnabled(true);
    if (result.ok) {
        toastView_->show(kSavedText, savedColor());
    } else {
        // The cause under the message; the log has it too.
        const QString cause = text(result.message);
        // Any cause from the exporter goes on a second line under the failure text.
        toastView_->show(cause.isEmpty() ? kFailedText : kFailedText + u'\n' + cause, Qt::red);
    }
    // The timer may still be running if the export ended before progress reached 1.
    if (mTimer_.isActive()) stopProgressTimer();
}

void EditorViewController::showPlatforms() {
    // The publish sheet stays closed while an export runs.
    if (logic_.exporting()) return;
    platformSheet_->showInView();
}

void EditorViewController::actionSheetClickedButtonAtIndex(int index) {
    // Cancel and any other index do nothing.
    if (index != PublishHandOver::kYouku && index != PublishHandOver::kKovra) return;
    if (openPublish_) openPublish_(*this, logic_.editVideo(), index);
}

}  // namespace trevalo
