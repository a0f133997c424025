// A long recording's health: a 1920x1080 private X display with the moving
// scene at 30 frames/s, a private sound server whose default source carries
// a sine, best quality. Prints every 30 s the time, the frames taken and the
// resident size; at the end the frames taken against the nominal count, the
// frames in the finished file and those lost on the way, the peak resident
// size and its growth after the first minute, and the delay from capture to
// the engine (median, 95th percentile).
//   soak_bench [SECONDS=600] [SWAP_BYTES=52428800]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CSScreenRecorder.h"
#include "PulseServer.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status ("VmRSS", "VmHWM") in MB; -1 when missing.
long statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    const std::string key = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size()) / 1024;
    }
    return -1;
}

// The delays told by the recorder, in a buffer reserved before the
// recording so that a frame never allocates; frames past its capacity are
// only counted.
class DelayLog {
  public:
    explicit DelayLog(size_t capacity) { delays_.reserve(capacity); }

    // Encoder path's reading thread, from onVideoDelivered.
    void add(double seconds) {
        const std::lock_guard<std::mutex> guard(lock_);
        if (delays_.size() < delays_.capacity()) {
            delays_.push_back(seconds);
        } else {
            ++dropped_;
        }
    }

    // Main thread, once the recording has stopped. Sorts the delays.
    std::vector<double> sorted(long& dropped) {
        const std::lock_guard<std::mutex> guard(lock_);
        std::sort(delays_.begin(), delays_.end());
        dropped = dropped_;
        return delays_;
    }

  private:
    std::mutex lock_;
    std::vector<double> delays_;  // lock_
    long dropped_ = 0;            // lock_
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// `entry` ("nb_read_packets", "duration") of the file's first stream of
// `type` ("v" or "a"), packets counted by ffprobe without decoding; nullopt
// with `why` set when ffprobe fails.
std::optional<double> probeStream(const std::string& file, const std::string& type,
                                  const std::string& entry, const trevalo::test::TempDir& dir,
                                  std::string& why) {
    const std::string out = (dir / "probe.txt").string();
    const std::string err = (dir / "probe.log").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const pid_t pid = trevalo::test::spawnProgram(
        {"ffprobe", "-v", "error", "-select_streams", type + ":0", "-count_packets",
         "-show_entries", "stream=" + entry, "-of", "csv=p=0", file},
        {"PATH=/usr/local/bin:/usr/bin:/bin"}, out, err);
    const int status = pid < 0 ? -1 : trevalo::test::waitForChild(pid, std::chrono::minutes(5));
    const std::string text = trevalo::test::readText(out);
    if (status != 0 || text.empty() || text.rfind("N/A", 0) == 0) {
        why = "ffprobe found no " + entry + " of stream " + type + " in " + file + ": " +
              trevalo::test::readText(err);
        return std::nullopt;
    }
    return std::atof(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace trevalo;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    // A smaller capture file swaps more often.
    const long long swapBytes = argc > 2 ? std::atoll(argv[2]) : 52428800;
    if (seconds < 1 || swapBytes < 1) {
        std::fprintf(stderr, "usage: soak_bench [SECONDS=600] [SWAP_BYTES=52428800]\n");
        return 2;
    }
    test::XvfbServer xvfb(test::XvfbOptions{1920, 1080, 24, true});
    if (!xvfb.ok()) {
        std::fprintf(stderr, "no X server: %s\n", xvfb.error().c_str());
        return 1;
    }
    test::ScopedProcess scene({(test::programFolder() / "trevalo-scene").string(), "--display",
                               xvfb.display(), "--fps", "30"});
    test::PulseServer pulse;
    const bool sound = pulse.ok() && pulse.loadSineSource(440);
    if (sound) {
        std::printf("sound: a 440 Hz sine from a private sound server\n");
    } else {
        std::printf("sound: none (the private sound server failed: %s)\n", pulse.error().c_str());
    }
    test::TempDir dir("soak-bench");
    SettingsStore settings(dir / "settings.ini");
    settings.setInteger(1, "video_level");  // best
    std::filesystem::create_directories(dir / "Documents");
    std::filesystem::create_directories(dir / "tmp");

    // Room for twice the highest frame rate the recorder uses.
    DelayLog delays(static_cast<size_t>(seconds) * 40 + 1000);
    CSScreenRecorder::Options options;
    options.display = xvfb.display();
    options.audioServer = sound ? pulse.server() : "unix:/nonexistent/trevalo-soak";
    options.settings = &settings;
    options.documents = dir / "Documents";
    options.temporary = dir / "tmp";
    options.swapThreshold = swapBytes;
    options.onVideoDelivered = [&delays](double delay) { delays.add(delay); };
    CSScreenRecorder recorder(options);
    if (!recorder.startRecordingScreen()) {
        std::fprintf(stderr, "cannot record: %s\n", recorder.lastError().c_str());
        return 1;
    }
    const Clock::time_point start = Clock::now();
    std::printf("recording at %d frames/s for %d s\n", recorder.fps(), seconds);
    std::printf("%8s %10s %12s\n", "time s", "frames", "resident MB");
    long atMinute = -1;
    for (int t = 1; t <= seconds && recorder.isRecording(); ++t) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        const long resident = statusMegabytes("VmRSS");
        if (t == std::min(60, seconds)) atMinute = resident;
        if (t % 30 == 0 || t == seconds) {
            std::printf("%8d %10d %12ld\n", t, recorder.framesTaken(), resident);
            std::fflush(stdout);
        }
    }
    const double recorded = std::chrono::duration<double>(Clock::now() - start).count();
    const long residentAtEnd = statusMegabytes("VmRSS");
    recorder.stopRecordingScreen();
    if (!recorder.waitUntilStopped(std::chrono::seconds(120))) {
        std::fprintf(stderr, "the recording did not finish within 120 s\n");
        return 1;
    }
    const RecordingFailure failure = recorder.lastFailure();
    if (!failure.message.empty()) {
        std::printf("the recording stopped early: %s\n", failure.message.c_str());
    }

    const int taken = recorder.framesTaken();
    const double nominal = recorded * recorder.fps();
    std::printf("recorded %dx%d\n", recorder.frameWidth(), recorder.frameHeight());
    std::printf("frames taken %d of %.0f nominal (%.1f s x %d frames/s): %.1f%%\n", taken, nominal,
                recorded, recorder.fps(), 100.0 * taken / nominal);
    std::string why;
    const std::string file = recorder.filePath();
    const std::optional<double> inFile = probeStream(file, "v", "nb_read_packets", dir, why);
    if (!inFile) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const long frames = static_cast<long>(*inFile);
    std::printf("frames in the file %ld, lost between capture and file %ld\n", frames,
                static_cast<long>(taken) - frames);
    if (const std::optional<double> d = probeStream(file, "v", "duration", dir, why)) {
        std::printf("video in the file %.1f s (%.2f frames/s)\n", *d, *d > 0 ? frames / *d : 0.0);
    } else {
        std::printf("%s\n", why.c_str());
    }
    if (const std::optional<double> d = probeStream(file, "a", "duration", dir, why)) {
        std::printf("sound in the file %.1f s\n", *d);
    } else {
        std::printf("no sound in the file: %s\n", why.c_str());
    }
    std::printf("resident size: peak %ld MB, %ld MB at %d s, %ld MB at the end (%+ld MB)%s\n",
                statusMegabytes("VmHWM"), atMinute, std::min(60, seconds), residentAtEnd,
                residentAtEnd - atMinute,
                seconds <= 60 ? " (a run of a minute or less has no growth after it)" : "");
    long overflow = 0;
    const std::vector<double> sorted = delays.sorted(overflow);
    std::printf(
        "delay capture to engine over %zu frames: median %.1f ms, 95th percentile %.1f ms,"
        " max %.1f ms\n",
        sorted.size(), 1000 * percentile(sorted, 0.5), 1000 * percentile(sorted, 0.95),
        sorted.empty() ? 0.0 : 1000 * sorted.back());
    if (overflow > 0) std::printf("(%ld delays past the reserved room not counted)\n", overflow);
    return 0;
}
