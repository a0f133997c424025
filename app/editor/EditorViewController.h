// The trim editor "编辑": plays one video, selects a stretch of it with the
// range slider and exports the stretch, without re-encoding, into a new file
// beside it; the editor then goes on with the new file. "发布" hands the
// current file over to publishing. The rules live in EditorLogic; the
// export runs on a thread of its own (ExportSession).
#pragma once

#include <QMediaPlayer>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "BaseViewController.h"
#include "EditorLogic.h"
#include "Exporter.h"
#include "HXLCustomSliderDelegate.h"

class QAudioOutput;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace trevalo {

class AVPlayerView;
class ActionSheet;
class ActivityIndicatorView;
class ExportSession;
class HXLCustomSlider;
class LocalVideo;
class ToastView;

class EditorViewController : public BaseViewController, public HXLCustomSliderDelegate {
    Q_OBJECT

  public:
    static inline const QString kSavedText = QStringLiteral("保存成功");
    static inline const QString kFailedText = QStringLiteral("保存失败");
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kObserverIntervalMs = 1000;
    // The progress bar's range for 0.0 to 1.0.
    static constexpr int kProgressSteps = 1000;

    // The colour of "保存成功": red 0, green 0.69, blue 0.31.
    static QColor savedColor();

    // Opens publishing for the current video on the chosen platform
    // (PublishHandOver::kYouku or kKovra). Main thread.
    using PublishOpener =
        std::function<void(EditorViewController&, std::shared_ptr<LocalVideo>, int)>;

    // Main thread. Edits `editVideo` (a copy of the library's record, owned
    // by the editor), writes the output into `documents` with `exporter`.
    // The navigation controller owns the screen.
    EditorViewController(std::shared_ptr<LocalVideo> editVideo, std::filesystem::path documents,
                         Exporter exporter, QWidget* parent = nullptr);
    // Main thread. A running export is cancelled and waited for.
    ~EditorViewController() override;

    // Main thread; the navigation controller, each time the screen shows.
    // Loads the video (resetParams).
    void viewWillAppear() override;
    // Main thread; the screen is hidden or goes. Stops observing the
    // player and pauses it.
    void viewWillDisappear();

    // Main thread. Loads editVideo: the player's source, the playback slider
    // at 0, the whole video selected, export off.
    void resetParams();
    // Main thread; the play button. Plays and hides the button.
    void playAction();
    // Main thread; the user moved the playback slider (milliseconds).
    void playerSliderValueChanged(int value);
    // Main thread; the range slider was dragged. Seeks to the moved trim
    // point and updates the labels and the export button.
    void customSliderValueChanged(HXLCustomSlider* slider) override;
    // Main thread; the export button. Exports the selection.
    void editAction();
    // Main thread; the progress timer's tick.
    void progressUpdate();
    // Main thread; the player reached the end. Back to the start, play
    // button shown.
    void moviePlayDidEnd();
    // Main thread; the position observer's tick: the playback slider and
    // the time label show the position in whole seconds.
    void playbackTimeTick();
    // Main thread; "发布". Opens the platform choice.
    void showPlatforms();
    // Main thread; the platform choice's answer.
    void actionSheetClickedButtonAtIndex(int index);

    // Main thread. Replaces the publish hand-over (default:
    // PublishHandOver::handOver).
    void setPublishOpener(PublishOpener opener) { openPublish_ = std::move(opener); }

    // Main thread. The rules and the video being edited.
    const EditorLogic& logic() const { return logic_; }
    const std::shared_ptr<LocalVideo>& editVideo() const { return logic_.editVideo(); }

    // Main thread. The parts, owned by the screen.
    QMediaPlayer* player() const { return mAVPlayer_; }
    QAudioOutput* audioOutput() const { return audio_; }
    AVPlayerView* playbackView() const { return playbackView_; }
    QPushButton* playButton() const { return playButton_; }
    QSlider* playerSlider() const { return mPlayerSlider_; }
    QLabel* timeLabel() const { return timeLabel_; }
    HXLCustomSlider* slider() const { return mSlider_; }
    QLabel* minLabel() const { return minLabel_; }
    QLabel* maxLabel() const { return maxLabel_; }
    QPushButton* editButton() const { return editButton_; }
    QProgressBar* progressView() const { return progressView_; }
    ActivityIndicatorView* indicatorView() const { return indicatorView_; }
    ToastView* toastView() const { return toastView_; }
    ActionSheet* platformSheet() const { return platformSheet_; }
    const QTimer& playbackTimeObserver() const { return playbackTimeObserver_; }
    const QTimer& progressTimer() const { return mTimer_; }
    ExportSession* exportSession() const { return exportSession_; }

  protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildViews();
    void buildPlatformSheet();
    // The steps of loading that need the duration (0 while unknown).
    void applyDuration(qint64 durationMs);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void stopObservingItem();
    void pauseIfPlaying();
    void exportFinished(const ExportResult& result);
    void stopProgressTimer();

    EditorLogic logic_;
    QMediaPlayer* mAVPlayer_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    AVPlayerView* playbackView_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QSlider* mPlayerSlider_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    HXLCustomSlider* mSlider_ = nullptr;
    QLabel* minLabel_ = nullptr;
    QLabel* maxLabel_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QProgressBar* progressView_ = nullptr;
    ActivityIndicatorView* indicatorView_ = nullptr;
    ToastView* toastView_ = nullptr;
    ActionSheet* platformSheet_ = nullptr;
    ExportSession* exportSession_ = nullptr;
    QTimer playbackTimeObserver_;
    QTimer mTimer_;
    std::vector<QMetaObject::Connection> itemObservers_;
    PublishOpener openPublish_;
};

}  // namespace trevalo
