// The player never takes the program down: a child records the screen while
// it plays a Trevalo recording with sound, on a machine without a sound
// server, with one, and with one that went away after the program started.
// The child stays alive, plays silently (saying so) or with sound, and its
// own recording ends playable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MediaProbe.h"
#include "PulseServer.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

// The last line a program printed.
std::string lastLine(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// A Trevalo recording with an AAC track of a tone, made by the trevalo
// program itself; shared by every case.
class PlayerSoundTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb = new test::XvfbServer();
        ASSERT_TRUE(xvfb->ok()) << xvfb->error();
        dir = new test::TempDir("trevalo-player-sound");
        test::PulseServer pulse;
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        ASSERT_TRUE(pulse.loadSineSource(440)) << pulse.error();
        const std::string log = (*dir / "record.log").string();
        const pid_t pid = test::spawnProgram(
            {(test::programFolder() / "trevalo").string(), "record", "--seconds", "3"},
            {"DISPLAY=" + xvfb->display(), "PULSE_SERVER=" + pulse.server(),
             "TREVALO_HOME=" + (*dir / "fixture").string(), "HOME=" + dir->path().string()},
            (*dir / "record.out").string(), log);
        ASSERT_GT(pid, 0);
        const int status = test::waitForChild(pid, std::chrono::seconds(90));
        ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << test::readText(log);
        recording = lastLine(test::readText(*dir / "record.out"));
        const test::ProbedFile probed = test::probeFile(recording);
        ASSERT_TRUE(probed.error.empty()) << probed.error;
        ASSERT_GE(probed.streamOf("aac"), 0) << "the fixture has no sound track";
        ASSERT_GT(probed.decodedAudioFrames, 0);
    }
    static void TearDownTestSuite() {
        delete dir;
        delete xvfb;
    }

    static test::XvfbServer* xvfb;
    static test::TempDir* dir;
    static std::string recording;
};
test::XvfbServer* PlayerSoundTest::xvfb = nullptr;
test::TempDir* PlayerSoundTest::dir = nullptr;
std::string PlayerSoundTest::recording;

TEST_F(PlayerSoundTest, RecordingGoesOnWhilePlayingWithAndWithoutASoundServer) {
    struct Case {
        const char* mode;  // the child's
        bool server;       // a server runs while the player opens
    };
    // "gone": the server lists its output, then dies before the player
    // opens; Qt still lists the output.
    for (const Case c : {Case{"silent", false}, Case{"sound", true}, Case{"gone", true}}) {
        SCOPED_TRACE(c.mode);
        test::PulseServer pulse;
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        // A socket where nothing listens: the machine has no sound server.
        const std::string server =
            c.server ? pulse.server() : "unix:" + (dir->path() / "no-server").string();
        const fs::path work = *dir / c.mode;
        fs::create_directories(work / "Documents");
        fs::create_directories(work / "tmp");
        const std::string out = (work / "child.out").string();
        const std::string log = (work / "child.log").string();
        const pid_t pid = test::spawnProgram(
            {(test::programFolder() / "trevalo-test-player-child").string(), recording,
             (work / "Documents").string(), work.string(), server, c.mode},
            {"DISPLAY=" + xvfb->display(), "QT_QPA_PLATFORM=xcb", "PULSE_SERVER=" + server,
             "TREVALO_HOME=" + work.string(), "HOME=" + work.string()},
            out, log);
        ASSERT_GT(pid, 0);
        if (std::string(c.mode) == "gone") {
            EXPECT_TRUE(test::eventually([&] { return fs::exists(work / "listed"); }))
                << test::readText(log);
            pulse.kill();
            std::ofstream(work / "gone").put('\n');
        }
        const int status = test::waitForChild(pid, std::chrono::seconds(120));
        ASSERT_NE(status, -1) << "the child hung:\n" << test::readText(log);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status) << ":\n"
                                       << test::readText(log);
        EXPECT_EQ(WEXITSTATUS(status), 0) << test::readText(log);

        const std::string made = lastLine(test::readText(out));
        ASSERT_EQ(fs::path(made).parent_path(), work / "Documents") << test::readText(out);
        const test::ProbedFile probed = test::probeFile(made);
        EXPECT_TRUE(probed.error.empty()) << probed.error;
        EXPECT_GE(probed.streamOf("h264"), 0);
        EXPECT_GT(probed.decodedVideoFrames, 10);
        EXPECT_EQ(probed.decodeErrors, 0);
    }
}

}  // namespace
}  // namespace trevalo
