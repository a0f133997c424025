// The full-screen player of one video file: Qt Multimedia playback with a
// close button; Escape closes it too. The window deletes itself on close.
#pragma once

#include <QString>
#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QPushButton;
class QVideoWidget;

namespace trevalo {

class VideoPlayerController : public QWidget {
    Q_OBJECT

  public:
    // Main thread. A window of its own for the file at `filePath`; deleted
    // on close, or with `parent` when that goes first.
    explicit VideoPlayerController(const QString& filePath, QWidget* parent = nullptr);
    ~VideoPlayerController() override;

    // Main thread. Shows the window full screen and starts playing.
    void present();

    // Main thread. The parts of the player, owned by the window.
    QMediaPlayer* player() const { return player_; }
    QVideoWidget* videoWidget() const { return video_; }
    QAudioOutput* audioOutput() const { return audio_; }
    QPushButton* closeButton() const { return close_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QMediaPlayer* player_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace trevalo
