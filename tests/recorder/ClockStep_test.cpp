// A step of the calendar clock during a recording, as NTP or a user setting
// the clock makes it: the recording goes on and its times do not move. The
// test runs itself again as a child under the ClockShift library
// (LD_PRELOAD), which moves the calendar at a chosen moment; the child
// records with the product on the parent's servers.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "MediaProbe.h"
#include "NotificationCenter.h"
#include "RecorderFixture.h"

namespace trevalo::test {
namespace {

using std::chrono::milliseconds;

constexpr int kRecordSeconds = 10;
constexpr const char* kChildFolder = "TREVALO_CLOCK_STEP_CHILD";  // set in the child only

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child: records kRecordSeconds into the folder it was given, on the
// display and sound server of the parent, and writes the file's path into
// "path.txt" there. Fails when the recording stopped before its end.
class ClockStepChild : public ::testing::Test {
  public:
    void TestBody() override {
        const std::filesystem::path dir = env(kChildFolder);
        SettingsStore settings(dir / "settings.ini");
        CSScreenRecorder::Options o;
        o.display = env("DISPLAY");
        o.audioServer = env("PULSE_SERVER");
        o.settings = &settings;
        o.documents = dir / "Documents";
        o.temporary = dir / "tmp";
        std::atomic<int> crashes{0};
        const auto token =
            NotificationCenter::defaultCenter().addObserver(kCrashNotification, [&] { ++crashes; });
        CSScreenRecorder recorder(o);
        ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
        std::this_thread::sleep_for(std::chrono::seconds(kRecordSeconds));
        EXPECT_TRUE(recorder.isRecording()) << "the recording stopped by itself";
        recorder.stopRecordingScreen();
        ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
        NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(crashes.load(), 0);
        std::ofstream(dir / "path.txt") << recorder.filePath();
    }
};

// Registered in the child only, so that the test list shows the parent's
// cases alone.
const bool kChildRegistered = [] {
    if (env(kChildFolder).empty()) return false;
    ::testing::RegisterTest("ClockStepChild", "Records", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new ClockStepChild; });
    return true;
}();

std::string dayOf(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &tm);
    return text;
}

struct StepCase {
    const char* name;
    long long stepSeconds;  // added to the calendar
    int afterMs;            // after this long in the child
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockStep : public RecorderTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ClockStep, LeavesTheRecordingWhole) {
    const StepCase& c = GetParam();
    ASSERT_TRUE(pulse_->loadSineSource(440));
    startScene({"--fps", "30"});

    const auto before = std::chrono::system_clock::now();
    const std::string log = (dir_ / "child.log").string();
    const pid_t pid = spawnLogged(
        {(programFolder() / "ClockStep_test").string(), "--gtest_filter=ClockStepChild.*"},
        {std::string(kChildFolder) + "=" + dir_.path().string(), "DISPLAY=" + xvfb_->display(),
         "PULSE_SERVER=" + pulse_->server(), "HOME=" + dir_.path().string(),
         "LD_PRELOAD=" + (programFolder() / "libtrevalo_test_clockshift.so").string(),
         "TREVALO_CLOCK_STEP_SECONDS=" + std::to_string(c.stepSeconds),
         "TREVALO_CLOCK_STEP_AFTER_MS=" + std::to_string(c.afterMs)},
        log);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto after = std::chrono::system_clock::now();
    std::stringstream childOutput;
    childOutput << std::ifstream(log).rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << childOutput.str();

    std::string path;
    std::ifstream(dir_ / "path.txt") >> path;
    const ProbedFile f = probeFile(path);
    ASSERT_EQ(f.error, "") << path;
    EXPECT_EQ(f.decodeErrors, 0);
    const int v = f.streamOf("h264");
    const int a = f.streamOf("aac");
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);

    // Video: the length recorded, and no hole where the calendar jumped.
    const auto video = f.packetsOf(v);
    ASSERT_GT(video.size(), 10u);
    const double tick = static_cast<double>(f.streams[v].timeBaseNum) / f.streams[v].timeBaseDen;
    std::vector<int64_t> pts;
    for (const ProbedPacket& p : video) pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    int64_t gap = 0;
    for (size_t i = 1; i < pts.size(); ++i) gap = std::max(gap, pts[i] - pts[i - 1]);
    const double seconds = (video.back().pts + video.back().duration - video.front().pts) * tick;
    EXPECT_NEAR(seconds, kRecordSeconds, 1.0);
    EXPECT_LT(gap * tick, 0.5) << "longest gap between frames";

    // Sound: the same length.
    const double sound = static_cast<double>(f.audioLeft.size()) / f.streams[a].sampleRate;
    EXPECT_NEAR(sound, kRecordSeconds, 1.0);
    RecordProperty("video_seconds", std::to_string(seconds));
    RecordProperty("longest_frame_gap_seconds", std::to_string(gap * tick));
    RecordProperty("sound_seconds", std::to_string(sound));

    // The file name alone follows the calendar as the child saw it at the start.
    const auto shift =
        c.afterMs == 0 ? std::chrono::seconds(c.stepSeconds) : std::chrono::seconds(0);
    const std::string day = std::filesystem::path(path).filename().string().substr(0, 6);
    EXPECT_TRUE(day == dayOf(before + shift) || day == dayOf(after + shift)) << day;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClockStep,
    ::testing::Values(StepCase{"ForwardTenMinutes", 600, 4000},
                      StepCase{"BackOneHour", -3600, 4000},
                      // from the start: shows the calendar the child sees is the shifted one
                      StepCase{"TwoDaysAheadFromTheStart", 2 * 86400, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo::test
