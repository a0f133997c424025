/*
 * Tests the full-screen video player controller: a file with sound plays with no sound output and
 * shows a note when no sound server runs, files that cannot be read get a failure message in place
 * of the video widget, and an error reported by the player itself replaces the picture and stops
 * playback. Each test creates the controller with new, holds it in a QPointer, calls present() and
 * polls with waitFor. Each test then calls close() and waits for the QPointer to turn null, so
 * every test expects the controller to be destroyed once it is closed.
 */
#include "VideoPlayerController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoWidget>
#include <functional>
#include <string>
#include <vector>

#include "ListTestHelpers.h"
#include "MediaFiles.h"

namespace trevalo {
namespace {

using test::waitFor;

// The list tests run without a sound server (see the test main).
TEST(VideoPlayerController, PlaysAVideoWithSoundSilentlyAndSaysSo) {
    test::TempDir dir;
    const std::string path = (dir / "tone.mp4").string();
    // A 3-second 160x120 clip at 10 fps with a 440 Hz AAC tone, so the file has a sound track that
    // must play without any sound output.
    ASSERT_TRUE(test::runFfmpeg(
        "-f lavfi -i color=c=blue:s=160x120:r=10 -f lavfi -i sine=frequency=440:sample_rate=32000 "
        "-t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac",
        path));
    QPointer<VideoPlayerController> player =
        new VideoPlayerController(QString::fromStdString(path));
    player->present();
    // present() does not hand the file over at once; its checks come first, so the source is still
    // empty right after the call.
    EXPECT_TRUE(player->player()->source().isEmpty());  // not before the checks

    // A position past 500 ms shows that playback has actually advanced; the sound checks below
    // only mean something once it has.
    ASSERT_TRUE(waitFor([&] { return player->player()->position() > 500; }));
    EXPECT_EQ(player->audioOutput(), nullptr);
    EXPECT_TRUE(player->soundNote()->isVisible());
    EXPECT_EQ(player->soundNote()->text(), VideoPlayerController::kSilentText);
    EXPECT_FALSE(player->failureMessage()->isVisible());
    EXPECT_EQ(player->player()->error(), QMediaPlayer::NoError);
    player->close();
    EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
}

// One unreadable-file case; name becomes the test's name suffix through the generator lambda at
// the end of the instantiation.
struct FailureCase {
    const char* name;
    // Makes the file in `dir` and returns its path.
    std::function<std::string(const test::TempDir& dir)> make;
    const char* why;  // the second line of the message
};

class PlayerFailure : public ::testing::TestWithParam<FailureCase> {};

// The file is never handed to the player: a FIFO would hold the main thread.
TEST_P(PlayerFailure, ShowsWhyInsteadOfABlackWindow) {
    const FailureCase& c = GetParam();
    test::TempDir dir;
    // The file is made inside the test body so that it lives in this test's own TempDir and goes
    // away with it.
    const std::string path = c.make(dir);
    QPointer<VideoPlayerController> player =
        new VideoPlayerController(QString::fromStdString(path));
    player->present();
    // The message may appear asynchronously, so the test polls for it rather than checking right
    // after present().
    ASSERT_TRUE(waitFor([&] { return player->failureMessage()->isVisible(); }));
    EXPECT_EQ(
        player->failureMessage()->text(),
        VideoPlayerController::kFailureTitle + QStringLiteral("\n") + QString::fromUtf8(c.why));
    EXPECT_FALSE(player->videoWidget()->isVisible());
    // An empty source proves the file was rejected before the player ever opened it, which is what
    // keeps a FIFO from blocking.
    EXPECT_TRUE(player->player()->source().isEmpty());
    EXPECT_TRUE(player->isVisible());  // closed by the user, as ever
    player->close();
    EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayerFailure,
    ::testing::Values(
        FailureCase{"NoMp4",
                    [](const test::TempDir& dir) {
                        // 8192 identical bytes under an .mp4 name: the file exists and is readable
                        // but holds no valid container.
                        return dir.write("noise.mp4", std::vector<uint8_t>(8192, 0x6b));
                    },
                    "文件无法读取"},
        FailureCase{"Fifo",
                    [](const test::TempDir& dir) {
                        const std::string path = (dir / "fifo.mp4").string();
                        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and
                        // cannot be used in a lambda that returns the path.
                        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
                        return path;
                    },
                    "文件无法读取"},
        FailureCase{"Missing", [](const test::TempDir& dir) { return (dir / "gone.mp4").string(); },
                    "文件无法读取"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// What the player itself reports replaces the picture too.
TEST(VideoPlayerController, PlayerErrorShowsTheMessage) {
    test::TempDir dir;
    const std::string path = (dir / "red.mp4").string();
    ASSERT_TRUE(test::makeColourVideo(path, "red", 160, 120, 2.0));
    QPointer<VideoPlayerController> player =
        new VideoPlayerController(QString::fromStdString(path));
    player->present();
    ASSERT_TRUE(waitFor([&] { return player->player()->position() > 0; }));
    // Emits the player's own error signal by hand. The checks follow at once, with no waiting, so
    // the controller must react within the emit.
    emit player->player()->errorOccurred(QMediaPlayer::ResourceError,
                                         QStringLiteral("Could not read the file"));
    EXPECT_TRUE(player->failureMessage()->isVisible());
    EXPECT_EQ(player->failureMessage()->text(),
              VideoPlayerController::kFailureTitle + QStringLiteral("\nCould not read the file"));
    EXPECT_FALSE(player->videoWidget()->isVisible());
    // Besides showing the message, the controller stops playback, even though the position had
    // already advanced.
    EXPECT_EQ(player->player()->playbackState(), QMediaPlayer::StoppedState);
    player->close();
    EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
}

}  // namespace
}  // namespace trevalo
