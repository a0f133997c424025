#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Log.h"
#include "MediaProbe.h"
#include "RecorderFixture.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kToneHz = 440;
constexpr int kBeepHz = 1000;                   // the scene's beeps
constexpr double kToneLevel = 0.5;              // playTone: half scale
constexpr double kBeepLevel = 12000.0 / 32768;  // the scene's beeps
constexpr auto kLength = 12s;

// Where the sounds of the recording come from.
enum class Setup {
    BeepsPlayed,        // the scene's beeps played into the default sink; a tone microphone
    BeepsOnMicrophone,  // the scene's beeps on a pipe microphone; a tone played
    NoMicrophone,       // the beeps played; the default source is the sink's monitor
    NoSystemSound,      // the beeps on a pipe microphone; no sink, so no monitor
};

// How the system sound is asked for.
enum class Switch { Setting, Option, Off };

struct SoundCase {
    const char* name;
    Setup setup;
    Switch systemSound;
    double microphoneVolume;
    double systemVolume;
};

const SoundCase kCases[] = {
    {"SystemSoundBeepsToneMicrophone", Setup::BeepsPlayed, Switch::Setting, 0.5, 1.0},
    {"MicrophoneBeepsToneSystemSound", Setup::BeepsOnMicrophone, Switch::Option, 1.0, 0.5},
    {"NoMicrophoneSystemSoundAlone", Setup::NoMicrophone, Switch::Setting, 1.0, 0.5},
    {"WithoutSystemSoundMicrophoneAlone", Setup::BeepsOnMicrophone, Switch::Off, 0.5, 1.0},
    {"NoSystemSoundMicrophoneAlone", Setup::NoSystemSound, Switch::Option, 0.5, 1.0},
};

void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.name;
}

// Amplitude of the `hz` component of samples [from, from + n).
double amplitudeAt(const std::vector<float>& samples, size_t from, size_t n, double hz, int rate) {
    std::complex<double> sum;
    for (size_t i = 0; i < n && from + i < samples.size(); ++i)
        sum += static_cast<double>(samples[from + i]) *
               std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return 2 * std::abs(sum) / static_cast<double>(n);
}

// Index in audioLeft of the sample at time t (s).
size_t sampleAt(const ProbedFile& f, double t, int rate) {
    size_t index = 0;
    for (const auto& [start, first] : f.audioFrames) {
        if (start > t) break;
        index = first + static_cast<size_t>(std::lround((t - start) * rate));
    }
    return std::min(index, f.audioLeft.size());
}

// The samples through a band-pass at `hz` (Q 5): the beeps without the tone.
std::vector<float> bandPass(const std::vector<float>& in, double hz, int rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * 5.0);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    std::vector<float> out(in.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const double y = b0 * in[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in[i];
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    return out;
}

std::string list(const std::vector<double>& values) {
    std::string out;
    for (double v : values) out += std::to_string(static_cast<int>(std::lround(v))) + " ";
    return out;
}

// The lines the sound capture logs meanwhile.
class SoundLog {
  public:
    SoundLog()
        : previous_(setLogSink([this](std::string_view tag, std::string_view line) {
              if (tag != "AudioOperation") return;
              std::lock_guard lock(mutex_);
              lines_.emplace_back(line);
          })) {}
    ~SoundLog() { setLogSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

class SystemSoundTest : public RecorderTest, public ::testing::WithParamInterface<SoundCase> {};

// The microphone and the system sound are both in the track, each at its
// volume, and the one that carries the flash scene's beeps is in time with
// the flashes. Without a microphone of its own the system sound is there
// once, not twice; without the system sound, asked for or not, the
// microphone is alone, at its volume, and a missing one is logged once.
TEST_P(SystemSoundTest, BothSoundsAtTheirLevelsInTimeWithThePicture) {
    const SoundCase& c = GetParam();
    const std::string fifo = (dir_ / "microphone.fifo").string();
    const int toneMs = static_cast<int>(std::chrono::milliseconds(kLength + 8s).count());
    switch (c.setup) {
        case Setup::BeepsPlayed:
            ASSERT_TRUE(pulse_->useToneMicrophone(kToneHz, toneMs)) << pulse_->error();
            startScene({"--flash"});
            break;
        case Setup::BeepsOnMicrophone:
            ASSERT_TRUE(pulse_->usePipeSource(fifo)) << pulse_->error();
            ASSERT_TRUE(pulse_->playTone(kToneHz, toneMs)) << pulse_->error();
            startScene({"--flash", "--pipe", fifo});
            break;
        case Setup::NoMicrophone:
            ASSERT_TRUE(pulse_->useMonitorSource()) << pulse_->error();
            startScene({"--flash"});
            break;
        case Setup::NoSystemSound:
            ASSERT_TRUE(pulse_->usePipeSource(fifo)) << pulse_->error();
            ASSERT_TRUE(pulse_->pactl({"unload-module", "module-null-sink"})) << pulse_->error();
            startScene({"--flash", "--pipe", fifo});
            break;
    }
    settings_.setInteger(1, "video_level");
    settings_.setBool(false, "record_orientation");
    settings_.setString(std::to_string(c.microphoneVolume), "microphone_volume");
    settings_.setString(std::to_string(c.systemVolume), "system_sound_volume");
    CSScreenRecorder::Options o = options("phone750");
    if (c.systemSound == Switch::Setting) settings_.setBool(true, "record_system_sound");
    if (c.systemSound == Switch::Option) o.systemSound = true;
    CSScreenRecorder recorder(o);
    const SoundLog log;
    record(recorder, kLength);
    const std::vector<std::string> lines = log.lines();
    const auto mentioning = [&lines](const char* words) {
        return std::count_if(lines.begin(), lines.end(), [words](const std::string& line) {
            return line.find(words) != std::string::npos;
        });
    };
    EXPECT_EQ(mentioning("no system sound"), c.setup == Setup::NoSystemSound ? 1 : 0);
    EXPECT_EQ(mentioning("the default source is the system sound"),
              c.setup == Setup::NoMicrophone ? 1 : 0);

    const ProbedFile f = probeFile(recorder.filePath());
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
    const int audio = f.streamOf("aac");
    ASSERT_GE(audio, 0);
    const int rate = f.streams[static_cast<size_t>(audio)].sampleRate;
    ASSERT_EQ(rate, 32000);

    // The beeps alone, for their onsets.
    ProbedFile beeps = f;
    beeps.audioLeft = bandPass(f.audioLeft, kBeepHz, rate);
    const SyncFigures s = measureSync(beeps);
    std::vector<double> offsets;
    for (const auto& [flash, ms] : s.offsets) offsets.push_back(ms);
    std::printf("[%s] audio %.3f..%.3f s, video %.3f..%.3f s; audio minus video (ms): %s\n", c.name,
                s.audioStart, s.audioEnd, s.firstVideo, s.videoEnd, list(offsets).c_str());

    // Levels: the tone over whole seconds, each beep over 60 ms of its middle.
    const bool beepsOnMicrophone =
        c.setup == Setup::BeepsOnMicrophone || c.setup == Setup::NoSystemSound;
    const double beepVolume = beepsOnMicrophone ? c.microphoneVolume : c.systemVolume;
    std::vector<double> beepLevels;
    for (double b : s.beeps)
        beepLevels.push_back(
            amplitudeAt(f.audioLeft, sampleAt(f, b + 0.02, rate), rate * 6 / 100, kBeepHz, rate));
    const double beepLevel = SyncFigures::medianOf(beepLevels);
    std::vector<double> toneLevels;
    for (double t = s.audioStart + 2; t + 1 <= s.audioEnd - 1; t += 1)
        toneLevels.push_back(amplitudeAt(f.audioLeft, sampleAt(f, t, rate), rate, kToneHz, rate));
    const double toneLevel = SyncFigures::medianOf(toneLevels);
    std::printf("[%s] beep level %.3f (%zu beeps), tone level %.3f; each second:", c.name,
                beepLevel, beepLevels.size(), toneLevel);
    for (double level : toneLevels) std::printf(" %.3f", level);
    std::printf("\n");
    EXPECT_NEAR(beepLevel, kBeepLevel * beepVolume, 0.1 * kBeepLevel * beepVolume);
    const bool toneRecorded = c.setup == Setup::BeepsPlayed ||
                              (c.setup == Setup::BeepsOnMicrophone && c.systemSound != Switch::Off);
    if (!toneRecorded) {
        EXPECT_LT(toneLevel, 0.01);
    } else {
        const double toneVolume = beepsOnMicrophone ? c.systemVolume : c.microphoneVolume;
        EXPECT_NEAR(toneLevel, kToneLevel * toneVolume, 0.1 * kToneLevel * toneVolume);
        // The tone never drops out.
        for (double level : toneLevels) EXPECT_GT(level, 0.8 * kToneLevel * toneVolume);
    }

    // The sound spans the picture, and the beeps come with the flashes.
    EXPECT_LE(std::fabs(s.audioStart - s.firstVideo), 0.1);
    EXPECT_LE(std::fabs(s.audioEnd - s.videoEnd), 0.1);
    ASSERT_GE(s.offsets.size(), 7u) << list(offsets);
    EXPECT_LE(std::fabs(s.median), 40.0) << list(offsets);
    EXPECT_LE(std::fabs(s.shift), 0.1);
    for (double b : s.beeps) {
        const bool paired = std::any_of(s.flashes.begin(), s.flashes.end(),
                                        [b](double fl) { return std::fabs(b - fl) <= 0.1; });
        EXPECT_TRUE(paired) << "a beep starts at " << b << " s with no flash near";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SystemSoundTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                             return std::string(info.param.name);
                         });

// A sound server that dies takes both captures: the user is told once, the
// gap is silent, and both come back with the server, on time.
TEST_F(RecorderTest, ALostServerIsToldOnceAndBothSoundsComeBack) {
    const std::string fifo = (dir_ / "microphone.fifo").string();
    ASSERT_TRUE(pulse_->usePipeSource(fifo)) << pulse_->error();
    startScene({"--flash", "--pipe", fifo});
    settings_.setInteger(1, "video_level");
    settings_.setBool(false, "record_orientation");
    settings_.setString("0.5", "system_sound_volume");
    CSScreenRecorder::Options o = options("phone750");
    o.systemSound = true;
    std::mutex lock;
    std::vector<AudioOperation::Event> events;
    o.onSound = [&](AudioOperation::Event event, const std::string&) {
        std::lock_guard guard(lock);
        events.push_back(event);
    };
    CSScreenRecorder recorder(o);
    const SoundLog log;
    record(recorder, 14s,
           {{0ms, [&] { ASSERT_TRUE(pulse_->playTone(kToneHz, 3000)) << pulse_->error(); }},
            {3s, [&] { pulse_->kill(); }},
            {5s, [&] { ASSERT_TRUE(pulse_->restart()) << pulse_->error(); }},
            {6s, [&] { ASSERT_TRUE(pulse_->playTone(kToneHz, 10000)) << pulse_->error(); }}});
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], AudioOperation::Event::Lost);
    }
    const std::vector<std::string> lines = log.lines();
    for (const char* back : {"the microphone is back", "the system sound is back"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [back](const std::string& line) {
                                    return line.find(back) != std::string::npos;
                                }),
                  1)
            << back;

    const ProbedFile f = probeFile(recorder.filePath());
    ASSERT_EQ(f.error, "");
    const int rate = 32000;
    ProbedFile beeps = f;
    beeps.audioLeft = bandPass(f.audioLeft, kBeepHz, rate);
    const SyncFigures s = measureSync(beeps);
    EXPECT_LE(std::fabs(s.audioEnd - s.videoEnd), 0.1);
    for (double b : s.beeps) EXPECT_FALSE(b > 3.1 && b < 5.0) << "sound at " << b << " s";
    const std::vector<double> after = s.offsetsBetween(6, 1e9);
    std::printf("[restart] audio minus video after it (ms): %s\n", list(after).c_str());
    ASSERT_GE(after.size(), 4u);
    EXPECT_LE(std::fabs(SyncFigures::medianOf(after)), 40.0) << list(after);
    // The system sound's tone before the loss, none in the gap, and again
    // once played after the restart.
    const auto toneAt = [&](double t) {
        return amplitudeAt(f.audioLeft, sampleAt(f, t, rate), rate / 2, kToneHz, rate);
    };
    EXPECT_NEAR(toneAt(1.0), kToneLevel * 0.5, 0.1 * kToneLevel * 0.5);
    EXPECT_LT(toneAt(4.0), 0.01);
    EXPECT_NEAR(toneAt(9.0), kToneLevel * 0.5, 0.1 * kToneLevel * 0.5);
}

}  // namespace
}  // namespace trevalo::test
