// Time and peak memory of trimMovie on a long 1080p recording: its middle
// 1 and 5 minutes and the whole of it, each trim in a process of its own so
// that each peak is its own. The peak must not grow with the span: the copy
// streams packet by packet.
//   build/bin/trim_bench [--source FILE.mp4]
// Without --source it makes a 10-minute recording with the ffmpeg command
// line first: 20 s of 1920x1080 at 30 frames per second (libx264 ultrafast,
// no B-frames, a key picture every 2 s, 2 Mbit/s) repeated, with AAC sound.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Log.h"
#include "MediaInfo.h"
#include "MovieTrimmer.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using trevalo::test::TempDir;

bool ffmpeg(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid =
        trevalo::test::spawnProgram(argv, {"PATH=/usr/bin:/bin"}, log.string(), log.string());
    const int status = pid > 0 ? trevalo::test::waitForChild(pid, std::chrono::minutes(20)) : -1;
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeSource(const fs::path& folder, const fs::path& source) {
    const fs::path clip = folder / "clip.mp4";
    const fs::path log = folder / "ffmpeg.log";
    const bool ok =
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20", "-c:v", "libx264", "-preset",
                "ultrafast", "-tune", "zerolatency", "-g", "60", "-b:v", "2M", clip.string()},
               log) &&
        ffmpeg({"-stream_loop", "-1",    "-i",   clip.string(),
                "-f",           "lavfi", "-i",   "sine=f=440:sample_rate=44100:d=600",
                "-map",         "0:v",   "-map", "1:a",
                "-c:v",         "copy",  "-c:a", "aac",
                "-b:a",         "96k",   "-t",   "600",
                source.string()},
               log);
    if (!ok) std::fprintf(stderr, "ffmpeg failed: %s\n", trevalo::test::readText(log).c_str());
    fs::remove(clip);
    return ok;
}

struct Figures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;   // the process's peak resident size during the trim
    long startKb = 0;  // its peak before the trim began
    char message[256] = {};
};

double cpuOf(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs one trim in a child process and returns its figures.
Figures measure(const std::string& source, const std::string& out, double from, double to) {
    Figures figures;
    int fds[2];
    if (pipe(fds) != 0) return figures;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figures f;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        f.startKb = before.ru_maxrss;
        const auto started = std::chrono::steady_clock::now();
        const trevalo::platform::TrimResult result =
            trevalo::platform::trimMovie({source, out, from, to}, {}, nullptr);
        f.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        f.cpuSeconds = cpuOf(after) - cpuOf(before);
        f.peakKb = after.ru_maxrss;
        f.ok = result.ok;
        std::snprintf(f.message, sizeof f.message, "%s", result.message.c_str());
        const ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
            figures.ok = false;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    trevalo::setLogSink([](std::string_view, std::string_view) {});
    TempDir dir("trim-bench");
    std::string source;
    if (argc == 3 && std::strcmp(argv[1], "--source") == 0) {
        source = argv[2];
    } else if (argc == 1) {
        source = (dir / "recording.mp4").string();
        const auto started = std::chrono::steady_clock::now();
        if (!makeSource(dir.path(), source)) return 1;
        std::printf(
            "made %s in %.1f s\n", source.c_str(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    } else {
        std::fprintf(stderr, "usage: trim_bench [--source FILE.mp4]\n");
        return 2;
    }
    const double length = trevalo::platform::mediaDuration(source);
    std::error_code ec;
    std::printf("source: %.1f s, %.1f MB\n", length,
                static_cast<double>(fs::file_size(source, ec)) / 1e6);
    struct Span {
        const char* name;
        double from;
        double to;
    };
    const double middle = length / 2;
    const Span spans[] = {{"middle 1 min", middle - 30, middle + 30},
                          {"middle 5 min", middle - 150, middle + 150},
                          {"whole file", 0, length}};
    std::printf("%-14s %9s %9s %9s %12s %12s %10s\n", "span", "wall s", "cpu s", "out MB",
                "peak RSS MB", "before MB", "MB/s");
    for (const Span& span : spans) {
        const std::string out = (dir / "cut.mp4").string();
        const Figures f = measure(source, out, span.from, span.to);
        if (!f.ok) {
            std::printf("%-14s failed: %s\n", span.name, f.message);
            return 1;
        }
        const double mb = static_cast<double>(fs::file_size(out, ec)) / 1e6;
        std::printf("%-14s %9.2f %9.2f %9.1f %12.1f %12.1f %10.0f\n", span.name, f.wallSeconds,
                    f.cpuSeconds, mb, static_cast<double>(f.peakKb) / 1024,
                    static_cast<double>(f.startKb) / 1024, mb / f.wallSeconds);
        fs::remove(out);
    }
    return 0;
}
