#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "MediaProbe.h"
#include "NotificationCenter.h"
#include "RecorderFixture.h"

namespace trevalo::test {
namespace {

using std::chrono::milliseconds;

// ThreadSanitizer slows the capture path down several times: the frame rate
// floor holds for the real build only.
#ifdef TREVALO_TSAN_BUILD
constexpr bool kInstrumentedBuild = true;
#else
constexpr bool kInstrumentedBuild = false;
#endif

struct RecordCase {
    const char* name;
    const char* profile;
    bool landscape;
    int videoLevel;
    int width;  // of the encoded stream
    int height;
    int scale;                 // capture size / encoded size
    bool serverDamage = true;  // the X server offers the Damage extension
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class Recording : public RecorderTest, public ::testing::WithParamInterface<RecordCase> {};

// Luma of the decoded picture at a pixel of the full-size frame.
int lumaAt(const std::vector<uint8_t>& luma, int width, int scale, int x, int y) {
    return luma[static_cast<size_t>(y / scale) * width + x / scale];
}

TEST_P(Recording, ScreenAndMicrophoneGiveAPlayableFile) {
    const RecordCase& c = GetParam();
    if (!c.serverDamage) {
        xvfb_ =
            std::make_unique<XvfbServer>(XvfbOptions{kScreenWidth, kScreenHeight, 24, true, false});
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    }
    ASSERT_TRUE(pulse_->loadSineSource(440));
    startScene({"--fps", "30"});
    settings_.setBool(c.landscape, "record_orientation");
    settings_.setInteger(c.videoLevel, "video_level");
    CSScreenRecorder recorder(options(c.profile));
    record(recorder, milliseconds(5000));

    const ProbedFile f = probeFile(recorder.filePath(), true);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.streams.size(), 2u);
    EXPECT_EQ(f.streams[0].codec, "aac");
    EXPECT_EQ(f.streams[0].sampleRate, 32000);
    EXPECT_EQ(f.streams[0].channels, 2);
    EXPECT_EQ(f.streams[1].codec, "h264");
    EXPECT_EQ(f.streams[1].width, c.width);
    EXPECT_EQ(f.streams[1].height, c.height);

    const auto video = f.packetsOf(1);
    ASSERT_GT(video.size(), 10u);
    const double tick = static_cast<double>(f.streams[1].timeBaseNum) / f.streams[1].timeBaseDen;
    const double seconds = (video.back().pts + video.back().duration - video.front().pts) * tick;
    const int fps = c.videoLevel ? 20 : 10;
    EXPECT_NEAR(seconds, 5.0, 0.5);
    if (!kInstrumentedBuild) {
        EXPECT_GE(video.size() / seconds, fps) << video.size() << " frames in " << seconds << " s";
    }
    EXPECT_EQ(f.decodeErrors, 0);
    EXPECT_EQ(f.decodedVideoFrames, static_cast<int>(video.size()));

    // The logo: its white ring and its red dot, 20 pixels from the left and
    // 148 rows above the bottom of the frame.
    const int frameHeight = recorder.frameHeight();
    for (size_t k : {size_t{1}, f.lumas.size() / 2, f.lumas.size() - 1}) {
        EXPECT_GT(lumaAt(f.lumas[k], c.width, c.scale, 20 + 9, frameHeight - 148 + 71), 200) << k;
        EXPECT_NEAR(lumaAt(f.lumas[k], c.width, c.scale, 20 + 71, frameHeight - 148 + 71), 124, 30)
            << k;
    }

    ASSERT_GT(f.audioLeft.size(), 32000u * 2);
    const std::vector<float> second(f.audioLeft.end() - 32000, f.audioLeft.end());
    EXPECT_NEAR(strongestFrequency(second, 32000, 100, 2000), 440.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, Recording,
    ::testing::Values(RecordCase{"DesktopPortraitCommon", "desktop", false, 0, 1280, 720, 1},
                      // the landscape choice turns no desktop screen
                      RecordCase{"DesktopLandscapeBest", "desktop", true, 1, 1280, 720, 1},
                      RecordCase{"Phone750PortraitBest", "phone750", false, 1, 376, 672, 2},
                      RecordCase{"PadLandscapeCommon", "pad", true, 0, 1024, 768, 2},
                      RecordCase{"DesktopBestWithoutDamage", "desktop", false, 1, 1280, 720, 1,
                                 false}),
    [](const auto& info) { return info.param.name; });

// A screen where nothing is drawn costs no copy, yet every frame goes out
// at its time with the whole picture and the logo.
TEST_F(RecorderTest, AStillScreenGivesEveryFrameWhole) {
    startScene({"--still"});
    settings_.setInteger(1, "video_level");
    CSScreenRecorder recorder(options());
    record(recorder, milliseconds(3000));

    const ProbedFile f = probeFile(recorder.filePath(), true);
    ASSERT_EQ(f.error, "");
    const int video = f.streamOf("h264");
    ASSERT_GE(video, 0);
    const auto packets = f.packetsOf(video);
    if (!kInstrumentedBuild) EXPECT_GE(packets.size(), 3u * 20 * 9 / 10);
    ASSERT_EQ(f.lumas.size(), packets.size());
    // The picture is set once, soon after the start; from the middle on
    // every frame is the same, with the logo's white ring.
    const std::vector<uint8_t>& last = f.lumas.back();
    for (size_t k = f.lumas.size() / 2; k < f.lumas.size(); ++k) {
        const std::vector<uint8_t>& luma = f.lumas[k];
        double diff = 0;
        for (size_t i = 0; i < luma.size(); ++i) diff += std::abs(luma[i] - last[i]);
        EXPECT_LT(diff / static_cast<double>(luma.size()), 1.0) << "frame " << k;
        EXPECT_GT(lumaAt(luma, kScreenWidth, 1, 20 + 9, recorder.frameHeight() - 148 + 71), 200)
            << "frame " << k;
    }
}

// A sound server that is missing, frozen or lost holds up neither the start
// nor the picture; the user is told once, with the cause.
TEST_F(RecorderTest, SoundServerTroubleIsToldOnceAndHoldsUpNothing) {
    struct Case {
        const char* name;
        enum { Missing, Frozen, KilledAfterStart } trouble;
        AudioOperation::Event expected;
        const char* cause;  // words of the cause
    };
    const Case cases[] = {
        {"missing", Case::Missing, AudioOperation::Event::Unavailable, "sound server"},
        {"frozen", Case::Frozen, AudioOperation::Event::Unavailable, "no answer"},
        {"killed after the start", Case::KilledAfterStart, AudioOperation::Event::Lost,
         "sound server"},
    };
    startScene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pulse_ = std::make_unique<PulseServer>();
        ASSERT_TRUE(pulse_->ok()) << pulse_->error();
        ASSERT_TRUE(pulse_->loadSineSource(440));
        CSScreenRecorder::Options o = options();
        if (c.trouble == Case::Missing) o.audioServer = "unix:" + (dir_ / "none").string();
        if (c.trouble == Case::Frozen) {
            ASSERT_TRUE(pulse_->pause());
        }
        std::mutex lock;
        std::vector<std::pair<AudioOperation::Event, std::string>> events;
        o.onSound = [&](AudioOperation::Event event, const std::string& why) {
            std::lock_guard guard(lock);
            events.emplace_back(event, why);
        };
        CSScreenRecorder recorder(o);
        ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
        if (c.trouble == Case::Frozen) {
            // The start did not wait for the server's answer.
            std::lock_guard guard(lock);
            EXPECT_TRUE(events.empty());
        }
        if (c.trouble == Case::KilledAfterStart) {
            std::this_thread::sleep_for(milliseconds(1500));
            pulse_->kill();
        }
        std::this_thread::sleep_for(milliseconds(3500));
        recorder.stopRecordingScreen();
        ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
        if (c.trouble == Case::Frozen) {
            EXPECT_TRUE(pulse_->resume());
        }
        {
            std::lock_guard guard(lock);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, c.expected);
            EXPECT_NE(events[0].second.find(c.cause), std::string::npos) << events[0].second;
        }
        // The picture starts at once and lasts the recording.
        const ProbedFile f = probeFile(recorder.filePath());
        ASSERT_EQ(f.error, "");
        const int video = f.streamOf("h264");
        ASSERT_GE(video, 0);
        const auto packets = f.packetsOf(video);
        ASSERT_FALSE(packets.empty());
        const double tick =
            static_cast<double>(f.streams[video].timeBaseNum) / f.streams[video].timeBaseDen;
        EXPECT_LT(packets.front().pts * tick, 0.1);
        EXPECT_GT((packets.back().pts - packets.front().pts) * tick, 2.0);
    }
}

TEST_F(RecorderTest, NamesCountWithinADay) {
    ASSERT_TRUE(pulse_->loadSineSource(440));
    auto now = std::chrono::system_clock::now();
    CSScreenRecorder::Options o = options();
    o.clock = [&now] { return now; };
    CSScreenRecorder recorder(o);
    std::vector<std::string> names;
    for (int day : {0, 0, 1}) {
        now += std::chrono::hours(24) * day;
        record(recorder, milliseconds(300));
        names.push_back(std::filesystem::path(recorder.filePath()).filename().string());
        EXPECT_TRUE(std::filesystem::exists(recorder.filePath()));
    }
    EXPECT_EQ(names[0].substr(6), "001.mp4");
    EXPECT_EQ(names[1].substr(6), "002.mp4");
    EXPECT_EQ(names[2].substr(6), "001.mp4");
    EXPECT_NE(names[0].substr(0, 6), names[2].substr(0, 6));
}

// A writer that cannot open its file refuses frames: the recording stops by
// itself, posts the failure notification and still finishes a file.
// The encoder's file cannot be made (the FailFiles library refuses to open
// it): the recording stops by itself, says why, and its file is finished.
// The test runs itself again as a child with the library preloaded.
TEST_F(RecorderTest, EncoderRefusalEndsWithAFinishedFile) {
    struct Case {
        const char* name;
        const char* refused;  // the encoder's file that cannot be opened
        int64_t swapThreshold;
    };
    const Case cases[] = {{"first frame", "/capture1.mp4", 52428800},
                          {"after a swap", "/capture2.mp4", 200000}};
    const char* inChild = std::getenv("TREVALO_FAIL_PATH");
    if (!inChild) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string log = (dir_ / "child.log").string();
            const pid_t pid = spawnLogged(
                {(programFolder() / "CSScreenRecorder_test").string(),
                 "--gtest_filter=RecorderTest.EncoderRefusalEndsWithAFinishedFile"},
                {"LD_PRELOAD=" + (programFolder() / "libtrevalo_test_failfiles.so").string(),
                 std::string("TREVALO_FAIL_PATH=") + c.refused, "TREVALO_FAIL_ON=open",
                 "TREVALO_FAIL_ERRNO=" + std::to_string(ENOSPC), "HOME=" + dir_.path().string()},
                log);
            ASSERT_GT(pid, 0);
            const int status = waitForChild(pid, std::chrono::seconds(240));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(log);
        }
        return;
    }
    const Case& c = std::string(inChild) == cases[0].refused ? cases[0] : cases[1];
    std::atomic<int> crashes{0};
    const auto token =
        NotificationCenter::defaultCenter().addObserver(kCrashNotification, [&] { ++crashes; });
    startScene({"--fps", "30"});
    CSScreenRecorder::Options o = options();
    o.swapThreshold = c.swapThreshold;
    CSScreenRecorder recorder(o);
    ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
    // Stops by itself; the bound only guards against a hang.
    EXPECT_TRUE(eventually([&] { return !recorder.isRecording(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_GE(crashes.load(), 1);
    const RecordingFailure failure = recorder.lastFailure();
    EXPECT_EQ(failure.code, RecordingFailure::Code::Encoder);
    EXPECT_NE(failure.message.find("磁盘空间不足"), std::string::npos) << failure.message;
    const ProbedFile f = probeFile(recorder.filePath());
    EXPECT_EQ(f.error, "");  // finished: the index was written
    EXPECT_EQ(f.decodeErrors, 0);
}

// Each thread of a recording carries its name, so that its processor time
// can be read from /proc.
TEST_F(RecorderTest, TheRecordingsThreadsHaveNames) {
    const auto names = [] {
        std::multiset<std::string> seen;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::string name = readText(task.path() / "comm");
            while (!name.empty() && name.back() == '\n') name.pop_back();
            seen.insert(name);
        }
        return seen;
    };
    startScene();
    CSScreenRecorder recorder(options());
    std::multiset<std::string> seen;
    record(recorder, std::chrono::milliseconds(1500),
           {{std::chrono::milliseconds(1000), [&] { seen = names(); }}});
    for (const char* name : {"capture", "writer", "encoder", "reader", "audio", "journal"})
        EXPECT_TRUE(seen.contains(name)) << name;
    // The encoder's own threads do not pass for the capture thread.
    EXPECT_EQ(seen.count("capture"), 1u);
}

TEST_F(RecorderTest, NoDisplayRefusesToStart) {
    CSScreenRecorder::Options o = options();
    o.display = ":0.99999";
    CSScreenRecorder recorder(o);
    EXPECT_FALSE(recorder.startRecordingScreen());
    EXPECT_FALSE(recorder.lastError().empty());
    EXPECT_FALSE(recorder.isActive());
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "Documents"));
}

}  // namespace
}  // namespace trevalo::test
