/*
 * Implements `trevalo trim`: parses FILE, --from, --to and -o into TrimArgs, checks them, and
 * hands a TrimRequest to platform::trimMovie together with a progress callback and the gCancel
 * flag. CancelSignals points SIGINT, SIGTERM and SIGHUP at onStopSignal for the length of the
 * trim, so a stop signal sets gCancel instead of ending the process. Progress is drawn through a
 * ProgressLine that is destroyed before the outcome is printed: the error on standard error, or
 * the new file's absolute path on standard output.
 */
#include "TrimCommand.h"

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "MovieTrimmer.h"
#include "ProgressLine.h"

namespace trevalo::app {
namespace {

constexpr const char* kUsage =
    "usage: trevalo trim FILE --from SECONDS --to SECONDS [-o OUT]\n"
    "  Copies the stretch of FILE from --from to --to (seconds from its start)\n"
    "  into a new MP4 file without re-encoding. OUT defaults to FILE's name\n"
    "  with \"_cut.mp4\" in the same folder; an earlier file there is replaced\n"
    "  only once the new one is complete. Prints the new file's path.\n";

// Set by SIGINT, SIGTERM and SIGHUP; read by the trim between packets.
std::atomic<bool> gCancel{false};
// A signal handler may only touch lock-free atomics, so the build stops where std::atomic<bool> is
// not one.
static_assert(std::atomic<bool>::is_always_lock_free);

void onStopSignal(int) {
    gCancel.store(true, std::memory_order_relaxed);
}

// Handlers that cancel the trim, restored when the object goes.
class CancelSignals {
  public:
    CancelSignals() {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // The previous action of each signal goes into saved_[i] for the destructor to put back.
        // Copying is deleted, so they are restored only once.
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~CancelSignals() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    CancelSignals(const CancelSignals&) = delete;
    CancelSignals& operator=(const CancelSignals&) = delete;

  private:
    static constexpr size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[kCount] {};
};

struct TrimArgs {
    std::string file;
    std::optional<double> from;
    std::optional<double> to;
    std::string out;
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "trevalo trim: %s\n%s", why.c_str(), kUsage);
    return 2;
}

std::optional<double> parseSeconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a finite, non-negative number: "1.5" gives 1.5, while "", "10s", "-2"
    // and "inf" give nullopt.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

}  // namespace

int runTrimCommand(int argc, char** argv) {
    TrimArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Options and FILE may come in any order, and a repeated option overwrites the earlier
        // value.
        if (opt == "--from" || opt == "--to" || opt == "-o") {
            if (i + 1 >= argc) return usageError(opt + " needs a value");
            const char* value = argv[++i];
            if (opt == "-o") {
                args.out = value;
                continue;
            }
            const std::optional<double> seconds = parseSeconds(value);
            if (!seconds)
                return usageError(opt + " takes a number of seconds, not \"" + value + "\"");
            (opt == "--from" ? args.from : args.to) = seconds;
        } else if (opt.starts_with("-") && opt != "-") {
            return usageError("unknown option " + opt);
        } else if (args.file.empty()) {
            args.file = opt;
        } else {
            return usageError("one FILE only");
        }
    }
    if (args.file.empty()) return usageError("no FILE to trim");
    if (!args.from || !args.to) return usageError("--from and --to are both needed");
    // Equal --from and --to pass this check; only a reversed range is rejected here.
    if (*args.to < *args.from) return usageError("--to comes before --from");

    platform::TrimRequest request;
    request.sourcePath = args.file;
    request.outputPath = args.out.empty() ? platform::trimmedMoviePath(args.file) : args.out;
    request.startSeconds = *args.from;
    request.stopSeconds = *args.to;

    CancelSignals signals;
    platform::TrimResult result;
    {
        ProgressLine line;
        result = platform::trimMovie(
            request,
            [&line](double value) {
                // value is a fraction, so 0.425 gives 42. On a terminal the number is padded to
                // three columns, so 5% and 100% take the same width.
                const int percent = static_cast<int>(value * 100);
                char text[32];
                std::snprintf(text, sizeof text,
                              line.terminal() ? "trimming %3d%%" : "trimming %d%%", percent);
                line.show(percent, text);
            },
            &gCancel);
    }
    if (!result.ok) {
        std::fprintf(stderr, "trevalo trim: nothing was written: %s\n", result.message.c_str());
        return 1;
    }
    std::printf("%s\n", std::filesystem::absolute(request.outputPath).c_str());
    return 0;
}

}  // namespace trevalo::app
