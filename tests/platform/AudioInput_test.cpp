#include "AudioInput.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "MediaProbe.h"
#include "PulseServer.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::PulseServer;

// Records what the capture hands over, from the capture thread.
class Collector {
  public:
    AudioInput::Callback callback() {
        return [this](const uint8_t* data, uint32_t bytes, AudioInput::Clock::time_point captured) {
            if (closed_) ++late_;
            if (throwNext_) throw std::runtime_error("consumer broke");
            std::lock_guard lock(mutex_);
            sizes_.push_back(bytes);
            times_.emplace_back(captured, AudioInput::Clock::now());
            threads_.insert(std::this_thread::get_id());
            const size_t at = samples_.size();
            samples_.resize(at + bytes / 2);
            std::memcpy(samples_.data() + at, data, bytes / 2 * 2);
            ++calls_;
        };
    }

    int calls() const { return calls_; }
    // Callbacks that began after close().
    int late() const { return late_; }
    void close() { closed_ = true; }
    void throwNext() { throwNext_ = true; }

    std::vector<uint32_t> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // When each buffer's first sample was captured, and when it arrived.
    std::vector<std::pair<AudioInput::Clock::time_point, AudioInput::Clock::time_point>> times()
        const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    // One channel of the interleaved samples, scaled to [-1, 1).
    std::vector<float> channel(int index, int channels) const {
        std::lock_guard lock(mutex_);
        std::vector<float> out;
        for (size_t i = index; i < samples_.size(); i += channels)
            out.push_back(samples_[i] / 32768.0f);
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> sizes_;
    std::vector<std::pair<AudioInput::Clock::time_point, AudioInput::Clock::time_point>> times_;
    std::set<std::thread::id> threads_;
    std::vector<int16_t> samples_;
    std::atomic<int> calls_{0};
    std::atomic<int> late_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> throwNext_{false};
};

// The lines logged while it exists.
class LogCapture {
  public:
    LogCapture()
        : previous_(setLogSink([this](std::string_view tag, std::string_view line) {
              std::lock_guard lock(mutex_);
              lines_.push_back(std::string(tag) + "|" + std::string(line));
          })) {}
    ~LogCapture() { setLogSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Largest step between neighbouring samples over the largest magnitude: a
// clean sine of frequency f stays near 2 pi f / rate, a seam does not. The
// first `skip` samples (a resampler settling) are left out.
double steepestStep(const std::vector<float>& s, size_t skip) {
    float peak = 0;
    float step = 0;
    for (size_t i = skip; i < s.size(); ++i) {
        peak = std::max(peak, std::abs(s[i]));
        if (i > skip) step = std::max(step, std::abs(s[i] - s[i - 1]));
    }
    return peak > 0 ? step / peak : 1e9;
}

float peakOf(const std::vector<float>& s) {
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::abs(x));
    return peak;
}

struct FormatCase {
    AudioInput::Format format;
    uint32_t expectBytes;  // every buffer
    int buffers;           // to collect
};

// One object captures in several formats in turn: each start makes a fresh
// stream in the asked format.
TEST(AudioInputCapture, FullBuffersOfTheSourceToneInEachFormatOnOneCaptureThread) {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(server.loadSineSource(440)) << server.error();

    const std::vector<FormatCase> cases = {
        {{}, 12804, 15},  // 32000 Hz stereo, 3201 frames: 1.5 s
        {{48000, 1, 4800}, 4800, 5},
        {{16000, 2, 3202}, 3200, 5},  // rounded down to whole frames
    };
    AudioInput input;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz x" +
                     std::to_string(c.format.channels));
        Collector collector;
        ASSERT_TRUE(input.start(c.format, collector.callback(), server.server())) << input.error();
        EXPECT_TRUE(input.running());
        EXPECT_EQ(input.error(), "");
        ASSERT_TRUE(eventually([&] { return collector.calls() >= c.buffers; }, 20s));
        input.stop();
        collector.close();
        EXPECT_FALSE(input.running());

        // Full buffers; stop() hands over the rest as a last, shorter one.
        const std::vector<uint32_t> sizes = collector.sizes();
        for (size_t k = 0; k + 1 < sizes.size(); ++k) ASSERT_EQ(sizes[k], c.expectBytes) << k;
        EXPECT_LE(sizes.back(), c.expectBytes);
        EXPECT_EQ(sizes.back() % (2 * c.format.channels), 0u);
        // One capture thread of its own, and stop()'s thread for the rest.
        std::set<std::thread::id> threads = collector.threads();
        threads.erase(std::this_thread::get_id());
        EXPECT_EQ(threads.size(), 1u);

        const int rate = c.format.sampleRate;
        for (int ch = 0; ch < c.format.channels; ++ch) {
            const std::vector<float> s = collector.channel(ch, c.format.channels);
            EXPECT_GT(peakOf(s), 0.2f) << "channel " << ch;
            const std::vector<float> head(s.begin(), s.begin() + std::min<size_t>(s.size(), rate));
            EXPECT_NEAR(test::strongestFrequency(head, rate, 200, 2000), 440, 2)
                << "channel " << ch;
            // No seam, lost piece or repeat anywhere in the whole capture.
            EXPECT_LT(steepestStep(s, 64), 1.2 * 2 * std::numbers::pi * 440 / rate)
                << "channel " << ch;
        }

        // Each buffer is stamped with its capture: before it arrived (to within
        // the engine's 30 ms slack: the server's latency figures are off by a
        // few milliseconds, more on a busy machine), and one buffer's length
        // after the one before, however the server hands the sound over.
        const auto times = collector.times();
        const double length = 1000.0 * c.expectBytes / (2 * c.format.channels) / rate;
        for (size_t k = 0; k < times.size(); ++k) {
            SCOPED_TRACE(k);
            const double waited =
                std::chrono::duration<double, std::milli>(times[k].second - times[k].first).count();
            EXPECT_GT(waited, -30.0);
            EXPECT_LT(waited, 2500.0);
            if (k == 0) continue;
            const double step =
                std::chrono::duration<double, std::milli>(times[k].first - times[k - 1].first)
                    .count();
            // Within what the engine lets pass without moving the sound
            // (30 ms): on a busy machine the server's latency figures
            // wobble by more than 15 ms.
            EXPECT_NEAR(step, length, 30.0);
        }

        // Nothing arrives once stop() has returned.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(collector.late(), 0);
    }
}

// The monitor of the null sink is the default source: what is played into
// the sink is captured.
TEST(AudioInputCapture, CapturesAToneSentToTheNullSinkThroughTheDefaultServer) {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const ScopedEnv env("PULSE_SERVER", server.server());

    AudioInput input;
    Collector collector;
    ASSERT_TRUE(input.start({}, collector.callback())) << input.error();
    ASSERT_TRUE(server.playTone(1000, 1500)) << server.error();
    // Waits for 0.5 s of the tone after whatever silence came first.
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<float> left = collector.channel(0, 2);
            auto loud =
                std::find_if(left.begin(), left.end(), [](float x) { return std::abs(x) > 0.25f; });
            return left.end() - loud > 16000;
        },
        20s));
    input.stop();

    std::vector<float> left = collector.channel(0, 2);
    left.erase(left.begin(),
               std::find_if(left.begin(), left.end(), [](float x) { return std::abs(x) > 0.25f; }));
    left.resize(16000);
    EXPECT_NEAR(test::strongestFrequency(left, 32000, 200, 4000), 1000, 2);
}

// A named source is captured instead of the default one, and device() tells
// which source the server resolved; a source that does not exist fails the
// start with its name.
TEST(AudioInputCapture, CapturesTheSourceAskedFor) {
    PulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // The default source is a microphone with a 440 Hz tone; 1000 Hz plays
    // into the default sink.
    ASSERT_TRUE(server.useToneMicrophone(440, 20000)) << server.error();
    ASSERT_TRUE(server.playTone(1000, 20000)) << server.error();
    struct Case {
        const char* source;
        const char* device;  // empty: the start fails
        int frequency;
    };
    const Case cases[] = {
        {"", "micsink.monitor", 440},
        {"@DEFAULT_MONITOR@", "nullsink.monitor", 1000},
        {"nullsink.monitor", "nullsink.monitor", 1000},
        {"nosuchsource", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        AudioInput input;
        Collector collector;
        AudioInput::Format format;
        format.source = c.source;
        const bool started = input.start(format, collector.callback(), server.server());
        if (!*c.device) {
            EXPECT_FALSE(started);
            EXPECT_NE(input.error().find(c.source), std::string::npos) << input.error();
            continue;
        }
        ASSERT_TRUE(started) << input.error();
        EXPECT_EQ(input.device(), c.device);
        ASSERT_TRUE(eventually([&] { return collector.channel(0, 2).size() > 24000; }, 20s));
        input.stop();
        std::vector<float> left = collector.channel(0, 2);
        left.erase(left.begin(), left.end() - 16000);
        EXPECT_NEAR(test::strongestFrequency(left, 32000, 200, 4000), c.frequency, 2);
    }
}

// A port on loopback that nothing listens on.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST(AudioInputNoServer, StartFailsWithAReasonAndNothingRuns) {
    const test::TempDir dir("trevalo-nopulse");
    const std::string missing = "unix:" + (dir / "native").string();
    PulseServer frozen;
    ASSERT_TRUE(frozen.ok()) << frozen.error();
    ASSERT_TRUE(frozen.pause());

    struct Case {
        std::string name;
        std::string server;       // given to start
        std::string pulseServer;  // PULSE_SERVER meanwhile
    };
    const std::vector<Case> cases = {
        {"missing socket", missing, missing},
        {"missing socket by default", "", missing},
        {"closed port", "tcp:127.0.0.1:" + std::to_string(closedPort()), missing},
        {"server that never answers", frozen.server(), missing},
    };
    LogCapture logs;
    AudioInput input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv env("PULSE_SERVER", c.pulseServer);
        Collector collector;
        EXPECT_FALSE(input.start({}, collector.callback(), c.server));
        EXPECT_FALSE(input.running());
        EXPECT_NE(input.error().find("sound server"), std::string::npos) << input.error();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(collector.calls(), 0);
        input.stop();
    }
    // Reporting the failure is left to the caller.
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
    EXPECT_TRUE(frozen.resume());
}

enum class Ending { ServerKilled, CallbackThrows };

std::string nameOf(Ending ending) {
    return ending == Ending::ServerKilled ? "ServerKilled" : "CallbackThrows";
}
void PrintTo(Ending ending, std::ostream* out) {
    *out << nameOf(ending);
}

class AudioInputEnds : public testing::TestWithParam<Ending> {};

TEST_P(AudioInputEnds, OneLineLoggedCaptureStopsAndANewStartWorks) {
    std::optional<PulseServer> server(std::in_place);
    ASSERT_TRUE(server->ok()) << server->error();
    ASSERT_TRUE(server->loadSineSource(440)) << server->error();

    LogCapture logs;
    AudioInput input;
    Collector collector;
    std::atomic<int> endings{0};
    const auto ended = [&endings](const std::string& why) {
        EXPECT_NE(why, "");
        ++endings;
    };
    ASSERT_TRUE(input.start({}, collector.callback(), server->server(), ended)) << input.error();
    ASSERT_TRUE(eventually([&] { return collector.calls() >= 2; }, 20s));
    if (GetParam() == Ending::ServerKilled)
        server->kill();
    else
        collector.throwNext();

    ASSERT_TRUE(eventually([&] { return !input.running(); }, 20s));
    EXPECT_NE(input.error(), "");
    EXPECT_TRUE(eventually([&] { return endings == 1; }, 5s));
    const int calls = collector.calls();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(collector.calls(), calls);
    const std::vector<std::string> lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("AudioInput|", 0), 0u) << lines[0];
    input.stop();
    EXPECT_FALSE(input.running());
    EXPECT_NE(input.error(), "");

    if (GetParam() == Ending::ServerKilled) {
        EXPECT_FALSE(input.start({}, collector.callback(), server->server()));
        server.emplace();
        ASSERT_TRUE(server->ok()) << server->error();
    }
    Collector again;
    ASSERT_TRUE(input.start({}, again.callback(), server->server())) << input.error();
    EXPECT_EQ(input.error(), "");
    EXPECT_TRUE(eventually([&] { return again.calls() >= 2; }, 20s));
    input.stop();
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(endings, 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, AudioInputEnds,
                         testing::Values(Ending::ServerKilled, Ending::CallbackThrows),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace trevalo::platform
