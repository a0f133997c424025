#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "MediaProbe.h"
#include "RecorderFixture.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

// How the microphone of the recording is made.
enum class Microphone {
    Monitor,    // the null sink's monitor; the scene plays its beeps into the sink
    Pipe,       // a pipe source fed by the scene at the wall clock's pace
    Sine,       // a sine source: its first block comes the moment the capture connects
    Late,       // the pipe source, its writer starting 1 s after the recording
    NoServer,   // nothing listens where the sound server should be
    Restarted,  // the pipe source; the server killed at 3 s and started again at 5 s
};

struct SyncCase {
    const char* name;
    Microphone microphone;
    std::chrono::milliseconds length;
};

const SyncCase kCases[] = {
    {"NullSinkMonitor", Microphone::Monitor, 12s},
    {"PipeSourceAtWallClock", Microphone::Pipe, 12s},
    {"SineSourceFromFirstMoment", Microphone::Sine, 12s},
    {"SourceSilentForOneSecond", Microphone::Late, 12s},
    {"NoSoundServer", Microphone::NoServer, 8s},
    {"ServerKilledAndRestarted", Microphone::Restarted, 14s},
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class AvSyncTest : public RecorderTest, public ::testing::WithParamInterface<SyncCase> {};

std::string list(const std::vector<double>& values) {
    std::string out;
    for (double v : values) out += std::to_string(static_cast<int>(std::lround(v))) + " ";
    return out;
}

size_t flashesFrom(const SyncFigures& s, double t) {
    return static_cast<size_t>(
        std::count_if(s.flashes.begin(), s.flashes.end(), [t](double f) { return f >= t; }));
}

// The screen flashes white and a sound starts at the same instants; in the
// recording the sound starts with the white pictures, whatever way the sound
// server delivers, and the sound track spans the picture track.
TEST_P(AvSyncTest, SoundFollowsThePicture) {
    const SyncCase& c = GetParam();
    const std::string fifo = (dir_ / "microphone.fifo").string();
    std::vector<TimedAction> actions;
    CSScreenRecorder::Options o = options("phone750");
    switch (c.microphone) {
        case Microphone::Monitor:
            ASSERT_TRUE(pulse_->useMonitorSource()) << pulse_->error();
            startScene({"--flash"});
            break;
        case Microphone::Pipe:
        case Microphone::Restarted:
            ASSERT_TRUE(pulse_->usePipeSource(fifo)) << pulse_->error();
            startScene({"--flash", "--pipe", fifo});
            break;
        case Microphone::Sine:
            // It delivers two seconds at a time, so no change of its sound
            // has an instant finer than that: the sine itself is measured.
            ASSERT_TRUE(pulse_->useSineSourceModule(1000)) << pulse_->error();
            startScene();
            break;
        case Microphone::Late:
            // The FIFO has no writer until the scene's second 1: the source
            // delivers nothing at all before.
            ASSERT_TRUE(pulse_->usePipeSource(fifo)) << pulse_->error();
            actions.push_back({0ms, [&] {
                                   startScene({"--flash", "--pipe", fifo, "--silent-for", "1"});
                               }});
            break;
        case Microphone::NoServer:
            o.audioServer = "unix:" + (dir_ / "no-server").string();
            startScene();
            break;
    }
    if (c.microphone == Microphone::Restarted) {
        actions.push_back({3s, [&] { pulse_->kill(); }});
        actions.push_back({5s, [&] { ASSERT_TRUE(pulse_->restart()) << pulse_->error(); }});
    }
    settings_.setInteger(1, "video_level");
    settings_.setBool(false, "record_orientation");
    CSScreenRecorder recorder(o);
    record(recorder, c.length, actions);

    const ProbedFile f = probeFile(recorder.filePath());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const int video = f.streamOf("h264");
    ASSERT_GE(video, 0);
    EXPECT_EQ(static_cast<size_t>(f.decodedVideoFrames), f.packetsOf(video).size());
    EXPECT_GE(f.streamOf("aac"), 0);
    const SyncFigures s = measureSync(f);
    const double length = std::chrono::duration<double>(c.length).count();
    std::printf(
        "[%s] video %.3f..%.3f s (last picture at %.3f s) of %.1f s recorded; audio "
        "%.3f..%.3f s\n",
        c.name, s.firstVideo, s.videoEnd, f.pictures.empty() ? NAN : f.pictures.back().first,
        length, s.audioStart, s.audioEnd);
    std::printf("[%s] first audio - first video %.0f ms, last audio - last video %.0f ms\n", c.name,
                (s.audioStart - s.firstVideo) * 1000, (s.audioEnd - s.videoEnd) * 1000);
    std::vector<double> flashMs;
    for (double t : s.flashes) flashMs.push_back(t * 1000);
    std::printf("[%s] flashes at (ms) %s; %zu sound onsets; best shift %.0f ms\n", c.name,
                list(flashMs).c_str(), s.beeps.size(), s.shift * 1000);
    std::vector<double> offsets;
    for (const auto& [flash, ms] : s.offsets) offsets.push_back(ms);
    std::printf("[%s] audio minus video (ms): %s; median %.0f ms\n", c.name, list(offsets).c_str(),
                s.median);
    std::string silences;
    for (const auto& [from, to] : s.silences)
        silences += std::to_string(static_cast<int>(std::lround(from * 1000))) + ".." +
                    std::to_string(static_cast<int>(std::lround(to * 1000))) + " ";
    std::printf("[%s] silences (ms): %s\n", c.name, silences.c_str());

    // The picture starts at 0 and lasts the recording.
    EXPECT_LE(std::fabs(s.firstVideo), 0.1);
    EXPECT_LE(std::fabs(s.videoEnd - s.firstVideo - length), 0.5);
    if (c.microphone == Microphone::NoServer) return;

    // The sound spans the picture.
    EXPECT_LE(std::fabs(s.audioStart - s.firstVideo), 0.1);
    EXPECT_LE(std::fabs(s.audioEnd - s.videoEnd), 0.1);
    if (c.microphone == Microphone::Sine) {
        // The sine sounds from the start to the end, without a gap.
        ASSERT_FALSE(s.beeps.empty()) << "no sound";
        for (const auto& [from, to] : s.silences)
            EXPECT_LT(to, 0.2) << "silent from " << from << " s";
        return;
    }
    // Every flash after the first seconds has its sound, on time.
    ASSERT_GE(s.offsets.size(), c.microphone == Microphone::Restarted ? 6u : 7u) << list(offsets);
    EXPECT_LE(std::fabs(s.median), 40.0) << list(offsets);
    EXPECT_LE(std::fabs(s.shift), 0.1);
    // No sound starts away from a flash: none is placed off its instant.
    for (double b : s.beeps) {
        const bool paired = std::any_of(s.flashes.begin(), s.flashes.end(),
                                        [b](double f) { return std::fabs(b - f) <= 0.1; });
        EXPECT_TRUE(paired) << "a sound starts at " << b << " s with no flash near";
    }
    if (c.microphone != Microphone::Restarted) {
        EXPECT_EQ(s.offsetsBetween(2, 1e9).size(), flashesFrom(s, 2)) << list(offsets);
        return;
    }
    // The outage is silent; after the restart the sound is on time again,
    // with no shift: the gap was filled with silence of its length.
    for (double b : s.beeps) EXPECT_FALSE(b > 3.1 && b < 5.0) << "sound at " << b << " s";
    const std::vector<double> after = s.offsetsBetween(5, 1e9);
    std::printf("[%s] after the restart: %s; median %.0f ms\n", c.name, list(after).c_str(),
                SyncFigures::medianOf(after));
    ASSERT_GE(after.size(), 4u);
    EXPECT_LE(std::fabs(SyncFigures::medianOf(after)), 40.0) << list(after);
    EXPECT_EQ(s.offsetsBetween(7, 1e9).size(), flashesFrom(s, 7)) << list(after);
}

using PauseTest = RecorderTest;

// Recorded 4 s, paused 3 s, recorded 4 s: the file lasts 8 s, with no gap,
// and the sound keeps to the picture on both sides of the pause.
TEST_F(PauseTest, APausedStretchLeavesNoGapAndTheSoundInSync) {
    ASSERT_TRUE(pulse_->useMonitorSource()) << pulse_->error();
    startScene({"--flash"});
    settings_.setInteger(1, "video_level");
    CSScreenRecorder recorder(options());
    bool pausedSeen = false;
    std::chrono::milliseconds recordedAtPause{};
    record(recorder, 11s,
           {{4s,
             [&] {
                 recorder.pauseRecording();
                 pausedSeen = recorder.isPaused();
             }},
            {5s, [&] { recordedAtPause = recorder.recordedTime(); }},
            {7s, [&] { recorder.resumeRecording(); }}});
    EXPECT_TRUE(pausedSeen);
    EXPECT_FALSE(recorder.isPaused());

    const ProbedFile f = probeFile(recorder.filePath());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const SyncFigures s = measureSync(f);
    std::vector<double> offsets;
    for (const auto& [flash, ms] : s.offsets) offsets.push_back(ms);
    std::printf(
        "[pause] video %.3f..%.3f s, audio %.3f..%.3f s, %.3f s at the pause; offsets "
        "(ms) %s\n",
        s.firstVideo, s.videoEnd, s.audioStart, s.audioEnd,
        std::chrono::duration<double>(recordedAtPause).count(), list(offsets).c_str());
    std::vector<double> flashMs, beepMs;
    for (double t : s.flashes) flashMs.push_back(t * 1000);
    for (double t : s.beeps) beepMs.push_back(t * 1000);
    std::printf("[pause] flashes (ms) %s; sound onsets (ms) %s; %zu pictures, %d frames taken\n",
                list(flashMs).c_str(), list(beepMs).c_str(), f.pictures.size(),
                recorder.framesTaken());
    // While paused the file's clock stood still at about 4 s.
    EXPECT_NEAR(std::chrono::duration<double>(recordedAtPause).count(), 4.0, 0.15);
    EXPECT_NEAR(s.videoEnd - s.firstVideo, 8.0, 0.2);
    EXPECT_NEAR(recorder.recordedTime().count() / 1000.0, s.videoEnd, 0.25);
    // No hole in the picture where the pause was.
    for (size_t k = 1; k < f.pictures.size(); ++k)
        EXPECT_LT(f.pictures[k].first - f.pictures[k - 1].first, 0.25)
            << "at " << f.pictures[k].first;
    EXPECT_LE(std::fabs(s.audioStart - s.firstVideo), 0.1);
    EXPECT_LE(std::fabs(s.audioEnd - s.videoEnd), 0.1);
    // Flashes on both sides have their sound, on time; no sound of the pause.
    EXPECT_LE(std::fabs(s.shift), 0.1);
    const std::vector<double> before = s.offsetsBetween(1.5, 4.0);
    const std::vector<double> after = s.offsetsBetween(4.0, 8.0);
    ASSERT_GE(before.size(), 1u) << list(offsets);
    ASSERT_GE(after.size(), 1u) << list(offsets);
    // Few flashes fall on each side: each is held to a wider bound than the
    // median of them all.
    EXPECT_LE(std::fabs(s.median), 40.0) << list(offsets);
    for (double ms : offsets) EXPECT_LE(std::fabs(ms), 80.0) << list(offsets);
    for (double b : s.beeps) {
        const bool paired = std::any_of(s.flashes.begin(), s.flashes.end(),
                                        [b](double f) { return std::fabs(b - f) <= 0.1; });
        EXPECT_TRUE(paired) << "a sound starts at " << b << " s with no flash near";
    }
}

INSTANTIATE_TEST_SUITE_P(SoundServers, AvSyncTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace trevalo::test
