// The child of the player test: records the screen and meanwhile plays a
// recording with sound in the full-screen player, then stops the
// recording. Prints the new recording's path as its last line and exits 0
// when the player played and showed what the sound output allows.
//   trevalo-test-player-child RECORDING DOCUMENTS WORK SOUND_SERVER MODE
// MODE: "sound" (a server runs), "silent" (none runs), "gone" (one runs
// when the program starts and is gone before the player opens: the child
// lists the outputs, writes WORK/listed and waits for WORK/gone).
// The sound server is the recorder's; Qt reads its own from PULSE_SERVER.
#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "CSScreenRecorder.h"
#include "SettingsStore.h"
#include "VideoPlayerController.h"

namespace {

// Exit codes: what went wrong.
enum Exit {
    kOk = 0,
    kUsage = 2,
    kNoStart = 3,
    kNotPlayed = 4,
    kWrongSound = 5,
    kNoStop = 6,
    kNoOutputListed = 7,
};

// Lists the outputs while the server runs, then waits for the test to take
// it away.
bool outputListedThenGone(const std::filesystem::path& work) {
    if (QMediaDevices::audioOutputs().isEmpty()) return false;
    QFile listed(QString::fromStdString((work / "listed").string()));
    if (!listed.open(QIODevice::WriteOnly)) return false;
    listed.close();
    for (int i = 0; i < 3000 && !std::filesystem::exists(work / "gone"); ++i) QThread::msleep(10);
    return std::filesystem::exists(work / "gone");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s RECORDING DOCUMENTS WORK SOUND_SERVER sound|silent|gone\n",
                     argv[0]);
        return kUsage;
    }
    const std::filesystem::path work = argv[3];
    const std::string mode = argv[5];
    const bool expectSound = mode == "sound";
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    if (mode == "gone" && !outputListedThenGone(work)) {
        std::fprintf(stderr, "no sound output was listed, or the server stayed\n");
        return kNoOutputListed;
    }

    trevalo::SettingsStore settings(work / "settings.ini");
    trevalo::CSScreenRecorder::Options options;
    options.audioServer = argv[4];
    options.settings = &settings;
    options.documents = argv[2];
    options.temporary = work / "tmp";
    trevalo::CSScreenRecorder recorder(options);
    if (!recorder.startRecordingScreen()) {
        std::fprintf(stderr, "no recording: %s\n", recorder.lastError().c_str());
        return kNoStart;
    }

    QPointer<trevalo::VideoPlayerController> player =
        new trevalo::VideoPlayerController(QString::fromLocal8Bit(argv[1]));
    player->present();
    // Looked at while the window is open: quitting closes every window.
    int result = kOk;
    QTimer::singleShot(std::chrono::seconds(5), &app, [&] {
        if (!player || player->failureMessage()->isVisible() || player->player()->position() <= 0) {
            std::fprintf(stderr, "the recording was not played: %s\n",
                         player ? player->failureMessage()->text().toStdString().c_str()
                                : "the window is gone");
            result = kNotPlayed;
        } else if ((player->audioOutput() != nullptr) != expectSound ||
                   player->soundNote()->isVisible() == expectSound) {
            std::fprintf(stderr, "sound output %s, note %s\n",
                         player->audioOutput() ? "attached" : "none",
                         player->soundNote()->isVisible() ? "shown" : "hidden");
            result = kWrongSound;
        }
        app.quit();
    });
    app.exec();
    delete player;

    recorder.stopRecordingScreen();
    if (!recorder.waitUntilStopped(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the recording did not stop\n");
        return kNoStop;
    }
    std::printf("%s\n", recorder.filePath().c_str());
    return result;
}
