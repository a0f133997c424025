// The full-screen player of one video file: Qt Multimedia playback with a
// close button; Escape closes it too. The window deletes itself on close.
// The file is handed to the player only once a background read found it a
// readable regular file, and sound only once an output has been seen to
// open: without one the video plays silently and says so. A file that
// cannot be played shows why instead of a black window.
#pragma once

#include <QAudioDevice>
#include <QString>
#include <QWidget>
#include <chrono>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QVideoWidget;

namespace trevalo {

class VideoPlayerController : public QWidget {
    Q_OBJECT

  public:
    // How long the file may take to open before it counts as unplayable.
    static constexpr std::chrono::milliseconds kOpenLimit{3000};
    static inline const QString kSilentText = QStringLiteral("没有声音输出设备，静音播放");
    static inline const QString kFailureTitle = QStringLiteral("无法播放这个视频");

    // Main thread. A window of its own for the file at `filePath`; deleted
    // on close, or with `parent` when that goes first.
    explicit VideoPlayerController(const QString& filePath, QWidget* parent = nullptr);
    ~VideoPlayerController() override;

    // Main thread. Shows the window full screen; playing starts once the
    // file and the sound output have been checked.
    void present();

    // Main thread. The parts of the player, owned by the window. The audio
    // output is null until playing starts with sound.
    QMediaPlayer* player() const { return player_; }
    QVideoWidget* videoWidget() const { return video_; }
    QAudioOutput* audioOutput() const { return audio_; }
    QPushButton* closeButton() const { return close_; }
    // Main thread. The note of silent playing and the failure message, owned
    // by the window; hidden while they do not apply.
    QLabel* soundNote() const { return soundNote_; }
    QLabel* failureMessage() const { return failure_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void fileChecked(bool readable, const QString& problem);
    void soundChecked(const QAudioDevice& device, const QString& problem);
    void startWhenReady();
    void showFailure(const QString& why);

    const QString filePath_;
    QMediaPlayer* player_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* soundNote_ = nullptr;
    QLabel* failure_ = nullptr;
    // What the checks found; main thread.
    bool presented_ = false;
    bool fileReady_ = false;
    bool soundKnown_ = false;
    bool failed_ = false;
    QAudioDevice soundDevice_;
    QString soundProblem_;
};

}  // namespace trevalo
