/*
 * Handles `trevalo record` and `trevalo live`, which share the option parser and runCapture.
 * record first reports recordings that an earlier run left unfinished, then captures into a file;
 * live takes the RTMP address as its first argument. runCapture stores orientation and quality as
 * the record panel does, and builds the recorder. Signals stop the recording or, with SIGUSR1,
 * toggle pause. A tick timer enforces --seconds, draws the status line and quits once the recorder
 * is inactive. Start and stop usage events are then sent. The exit status (0, 1 or 3) follows from
 * the file's size, frames, playability and journal.
 */
#include "RecordCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "CSScreenRecorder.h"
#include "Dispatch.h"
#include "EventCounterUtils.h"
#include "InterruptedRecordings.h"
#include "MediaInfo.h"
#include "SettingsStore.h"
#include "StopSignals.h"
#include "torvane.h"

namespace trevalo::app {
namespace {

// Options left unset keep the stored settings or the recorder's own defaults.
struct RecordArgs {
    int seconds = 0;  // 0: until a signal
    std::optional<bool> landscape;
    std::optional<int> videoLevel;
    std::string device;
    std::filesystem::path output;  // empty: the next free name in the library
    bool noPointer = false;
    platform::DisplayCapture::Source area;  // --region, --window; else the screen
    std::optional<bool> systemSound;
    platform::FrameSource::Backend backend = platform::FrameSource::Backend::Automatic;
    bool help = false;
};

constexpr const char* kRecordHelp =
    "usage: trevalo record [OPTIONS]\n"
    "       trevalo live URL [OPTIONS]\n"
    "  Records the screen ($DISPLAY) and the microphone into an MP4 file in the\n"
    "  library, or publishes them to the RTMP address URL. Stops after --seconds,\n"
    "  or cleanly on Ctrl-C (SIGINT), SIGTERM or SIGHUP. SIGUSR1 pauses and\n"
    "  resumes: the file leaves the pause out. On a terminal a status line shows\n"
    "  the recorded time, the frames and the file's size. Prints the file's\n"
    "  path as the last line.\n"
    "options:\n"
    "  --seconds N                     stop after N recorded seconds (1 to 7200)\n"
    "  --output FILE                   record into FILE (never replaces a file)\n"
    "  --orientation portrait|landscape\n"
    "  --quality common|best\n"
    "  --device desktop|phone750|phone3x|pad   the screen profile\n"
    "  --no-cursor                     leave the mouse pointer out of the picture\n"
    "  --region X,Y,W,H                record only this rectangle of the screen, W x H\n"
    "                                  pixels from X,Y (the size rounded down to even)\n"
    "  --window ID                     record one window (its X id as xwininfo shows\n"
    "                                  it, 0x... or decimal): followed when it moves,\n"
    "                                  fitted when resized; its closing stops the\n"
    "                                  recording\n"
    "  --system-sound                  record the computer's own sound too, mixed\n"
    "                                  with the microphone\n"
    "  --backend x11|portal|wlr        where the picture comes from: X11, the\n"
    "                                  desktop portal's screen cast or wlr-screencopy\n"
    "                                  (default: the portal, then wlr-screencopy, then\n"
    "                                  XWayland on a Wayland session; else X11)\n"
    "  --help                          this text\n"
    "exit status: 0 recorded, 1 nothing recorded, 2 bad arguments, 3 the recording\n"
    "stopped early but its file is kept (when it could not be finished, for\n"
    "`trevalo recover`)\n";

// Prints the reason, if any, then the help, both to standard error, and returns 2.
int usage(const std::string& why = {}) {
    if (!why.empty()) std::fprintf(stderr, "trevalo record: %s\n", why.c_str());
    std::fputs(kRecordHelp, stderr);
    return 2;
}

using Source = platform::DisplayCapture::Source;

// A whole number in [lo, hi], all of `text`; base 16 after "0x" with hex.
std::optional<long long> wholeNumber(const std::string& text, long long lo, long long hi,
                                     bool hex = false) {
    const bool prefixed = hex && (text.starts_with("0x") || text.starts_with("0X"));
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || digits[0] == '+' || std::isspace(static_cast<unsigned char>(digits[0])))
        return std::nullopt;
    char* end = nullptr;
    // errno is cleared so an ERANGE reported afterwards can only come from this conversion.
    errno = 0;
    const long long n = std::strtoll(digits.c_str(), &end, prefixed ? 16 : 10);
    if (errno != 0 || *end != '\0' || n < lo || n > hi) return std::nullopt;
    return n;
}

// "--region X,Y,W,H": the place may be off the screen, the size is at
// least 1 x 1 (the recorder says when it is too small).
std::optional<Source> regionOf(const std::string& value) {
    // Exactly four fields: a comma must follow each of the first three and must not follow the
    // fourth. "10,20,640,480" parses, while "1,2,3" and "1,2,3,4,5" fail.
    long long v[4];
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = value.find(',', from);
        if ((comma == std::string::npos) != (i == 3)) return std::nullopt;
        // Position ranges over -32768 to 32767 and size over 1 to 32767. For the last field comma
        // is npos, and substr stops at the end of the text.
        const auto n = wholeNumber(value.substr(from, comma - from), i < 2 ? -32768 : 1, 32767);
        if (!n) return std::nullopt;
        v[i] = *n;
        from = comma + 1;
    }
    return Source{Source::Kind::Region, int(v[0]), int(v[1]), int(v[2]), int(v[3]), 0};
}

// "--window ID": an X id, hexadecimal after "0x", else decimal.
std::optional<Source> windowOf(const std::string& value) {
    // Zero is refused and the upper bound fits a 32-bit X id; "0x3a00007" and its decimal form
    // give the same window.
    const auto n = wholeNumber(value, 1, 0xFFFFFFFFLL, true);
    if (!n) return std::nullopt;
    Source s;
    s.kind = Source::Kind::Window;
    s.window = static_cast<uint32_t>(*n);
    return s;
}

// Options from argv[first] on; nullopt with `why` set when they are wrong.
std::optional<RecordArgs> parse(int argc, char** argv, int first, bool live, std::string& why) {
    // Only --help, --no-cursor and --system-sound stand alone. Every other token takes the next
    // argument as its value, so a lone trailing word is an "unknown argument". --help returns at
    // once, before any later argument is checked.
    RecordArgs args;
    for (int i = first; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            args.help = true;
            return args;
        }
        if (opt == "--no-cursor") {
            args.noPointer = true;
            continue;
        }
        if (opt == "--system-sound") {
            args.systemSound = true;
            continue;
        }
        if (i + 1 >= argc) {
            why = opt.starts_with("--") ? opt + " needs a value" : "unknown argument " + opt;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (opt == "--seconds") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // The whole value must be a number from 1 to 7200, so "10s" and "0" are refused.
            if (value.empty() || *end != '\0' || n < 1 || n > 7200) {
                why = "--seconds takes a number from 1 to 7200, not \"" + value + "\"";
                return std::nullopt;
            }
            args.seconds = static_cast<int>(n);
        } else if (opt == "--orientation" && (value == "portrait" || value == "landscape")) {
            args.landscape = value == "landscape";
        } else if (opt == "--quality" && (value == "common" || value == "best")) {
            args.videoLevel = value == "best" ? 1 : 0;
        } else if (opt == "--device") {
            args.device = value;
        } else if (const auto backend = platform::FrameSource::parse(value);
                   opt == "--backend" && backend) {
            args.backend = *backend;
        } else if (opt == "--region" || opt == "--window") {
            // A second --region or --window, in either combination, is refused.
            if (args.area.kind != Source::Kind::Screen) {
                why = "only one of --region and --window can be given";
                return std::nullopt;
            }
            const auto area = opt == "--region" ? regionOf(value) : windowOf(value);
            if (!area) {
                why = opt == "--region" ? "--region takes X,Y,W,H in whole pixels, the size at "
                                          "least 1 x 1"
                                        : "--window takes an X window id, 0x... in hexadecimal "
                                          "or a decimal number";
                why += ", not \"" + value + "\"";
                return std::nullopt;
            }
            args.area = *area;
        } else if (opt == "--output" && !live && !value.empty()) {
            args.output = std::filesystem::absolute(value);
        } else {
            why = "unknown option or value: " + opt + " " + value;
            return std::nullopt;
        }
    }
    return args;
}

std::string formatSize(uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Live connection states as the engine reports them, one line each; a lost
// connection is asked back two seconds later.
void onLiveStatus(int32_t code) {
    switch (code) {
        case 0:
            std::printf("live: connection lost (%s); retrying in 2 s\n", torvane_last_error());
            dispatch::asyncGlobal([] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                torvane_resume();
            });
            break;
        case 1:
            std::printf("live: publishing\n");
            break;
        case 2:
            std::printf("live: reconnected\n");
            break;
        default:
            std::printf("live: engine status %d\n", code);
            break;
    }
    std::fflush(stdout);
}

// Sends the usage events and waits for the answers, at most 2 s; the
// events not accepted by then stay stored for a later run.
void sendEvents(EventCounterUtils& events) {
    // processEvents lets the sends begin. With nothing in flight it returns at once; otherwise the
    // loop ends on idle or after 2 s, whichever comes first.
    constexpr int kEventsWaitMs = 2000;
    events.autoSend();
    QCoreApplication::processEvents();  // the sends start
    if (events.requestsInFlight() == 0) return;
    QEventLoop wait;
    QTimer::singleShot(kEventsWaitMs, &wait, &QEventLoop::quit);
    QObject::connect(&events, &EventCounterUtils::idle, &wait, &QEventLoop::quit);
    wait.exec();
}

int runCapture(const RecordArgs& args, const std::string& url) {
    const bool live = !url.empty();

    int qtArgc = 1;
    char name[] = "trevalo";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);

    // The choices are stored as the record panel stores them.
    SettingsStore& settings = SettingsStore::standard();
    // Only options that were given overwrite the stored values, and they are written out before
    // the recorder is built.
    if (args.landscape) settings.setBool(*args.landscape, "record_orientation");
    if (args.videoLevel) settings.setInteger(*args.videoLevel, "video_level");
    settings.synchronize();

    CSScreenRecorder::Options options;
    options.deviceProfile = args.device;
    options.publishUrl = url;
    options.outputPath = args.output;
    options.drawPointer = !args.noPointer;
    options.area = args.area;
    options.backend = args.backend;
    options.systemSound = args.systemSound;
    CSScreenRecorder recorder(options);

    // A signal finishes the file, then the program ends; during a live
    // connection attempt it ends the attempt at once.
    StopSignals stopSignals(live ? torvane_interrupt : nullptr);
    stopSignals.catchPauseSignal();
    const bool tty = isatty(STDOUT_FILENO);
    QObject::connect(&stopSignals, &StopSignals::received, [&recorder, tty](int signal) {
        // Every caught signal except SIGUSR1 stops the recording. SIGUSR1 toggles pause only while
        // recording, and prints a line when there is no terminal status line to show it.
        if (signal != SIGUSR1) {
            recorder.stopRecordingScreen();
            return;
        }
        if (!recorder.isRecording()) return;
        const bool pause = !recorder.isPaused();
        if (pause) {
            recorder.pauseRecording();
        } else {
            recorder.resumeRecording();
        }
        if (!tty) std::fprintf(stderr, "trevalo: %s\n", pause ? "paused" : "resumed");
    });

    // A recording that cannot start returns 1 before any usage event is recorded.
    if (!recorder.startRecordingScreen()) {
        std::fprintf(stderr, "trevalo: cannot record: %s\n", recorder.lastError().c_str());
        return 1;
    }
    if (!recorder.captureWarning().empty())
        std::fprintf(stderr, "trevalo: %s\n", recorder.captureWarning().c_str());
    if (live) torvane_set_callback(onLiveStatus);
    // The recording counts like one made in the window: a start and a stop
    // event, kept until the platform took them.
    EventCounterUtils& events = EventCounterUtils::shareInstant();
    events.initialEvents();
    const QString eventId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Event state 0 marks the start; the matching state 1 is added after the loop ends.
    events.addEvent(eventId, 0);

    QTimer tick;
    // The --seconds limit is checked on each tick, so the stop lands within 500 ms of it on a
    // terminal and within 50 ms otherwise.
    tick.setInterval(tty ? 500 : 50);
    bool progressShown = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The file's time: pauses do not count.
        const auto recorded = recorder.recordedTime();
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(recorded).count();
        // The isRecording check stops the recording only once while its file is still being
        // finished.
        if (args.seconds > 0 && recorded >= std::chrono::seconds(args.seconds) &&
            recorder.isRecording()) {
            recorder.stopRecordingScreen();
        }
        if (tty && recorder.isRecording() && !live) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(recorder.filePath(), ec);
            // Minutes are not wrapped at the hour: 125 s shows 02:05 and 3700 s shows 61:40.
            std::printf("\r%s %02lld:%02lld  %d frames  %s   ",
                        recorder.isPaused() ? "paused   " : "recording",
                        static_cast<long long>(elapsed / 60), static_cast<long long>(elapsed % 60),
                        recorder.framesTaken(), formatSize(ec ? 0 : size).c_str());
            std::fflush(stdout);
            progressShown = true;
        }
        // The loop ends only once the recorder is fully inactive, whether it stopped on a signal,
        // at the limit or on its own after a failure.
        if (!recorder.isActive()) app.quit();
    });
    tick.start();
    app.exec();

    // Ends the carriage-return status line so later output starts on a fresh line.
    if (progressShown) std::printf("\n");
    events.addEvent(eventId, 1);
    sendEvents(events);

    // The recorder stops itself on a failure; its cause is told here.
    const RecordingFailure failure = recorder.lastFailure();
    if (failure)
        std::fprintf(stderr, "trevalo: the recording stopped: %s\n", failure.message.c_str());
    if (live) {
        std::printf("live: %d frames sent to %s\n", recorder.framesTaken(), url.c_str());
        // Live succeeds only when at least one frame was sent and no failure was recorded.
        return recorder.framesTaken() > 0 && !failure ? 0 : 1;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(recorder.filePath(), ec);
    // A missing file, an empty one or zero frames all mean status 1.
    if (ec || size == 0 || recorder.framesTaken() == 0) {
        std::fprintf(stderr, "trevalo: no recording was made\n");
        return 1;
    }
    // The path is the last line only for a file that plays.
    const std::string path = std::filesystem::absolute(recorder.filePath()).string();
    // A non-positive duration means the file does not play. With a failure and a journal on disk
    // the status is 3 and a recover command is suggested; otherwise the status is 1.
    if (platform::mediaDuration(path) <= 0) {
        if (failure && InterruptedRecordings::hasJournal(path)) {
            // The index could not be written (a full disk): the journal
            // completes the file later.
            std::fprintf(stderr,
                         "trevalo: %s could not be finished; `trevalo recover %s` completes it "
                         "once there is free space\n",
                         path.c_str(), path.c_str());
            return 3;
        }
        std::fprintf(stderr, "trevalo: %s cannot be played\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    // A playable file after a failure still prints its path, but the status is 3.
    return failure ? 3 : 0;
}

}  // namespace

// Options start at argv[1] and --output is allowed. --help is printed before any recovery runs.
int runRecordCommand(int argc, char** argv) {
    std::string why;
    const auto args = parse(argc, argv, 1, false, why);
    if (!args) return usage(why);
    if (args->help) {
        std::fputs(kRecordHelp, stdout);
        return 0;
    }
    // Recordings an earlier run left unfinished come back first.
    for (const RecordingRecovery& r : InterruptedRecordings::recoverAtStart({})) {
        if (r.outcome == RecordingRecovery::Outcome::Recovered) {
            std::fprintf(stderr, "trevalo: recovered the interrupted recording %s (%.1f s)\n",
                         r.path.c_str(), r.duration);
        } else if (r.outcome == RecordingRecovery::Outcome::Discarded) {
            std::fprintf(stderr, "trevalo: %s: %s\n", r.path.c_str(), r.message.c_str());
        } else if (r.outcome == RecordingRecovery::Outcome::Failed) {
            std::fprintf(stderr, "trevalo: cannot recover %s: %s\n", r.path.c_str(),
                         r.message.c_str());
        }
    }
    return runCapture(*args, {});
}

// --help counts only as the first argument. Otherwise the address must come first and must not
// start with '-'. Options are parsed from argv[2] in live mode, which refuses --output.
int runLiveCommand(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kRecordHelp, stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') return usage("live needs the RTMP address first");
    std::string why;
    const auto args = parse(argc, argv, 2, true, why);
    if (!args) return usage(why);
    if (args->help) {
        std::fputs(kRecordHelp, stdout);
        return 0;
    }
    return runCapture(*args, argv[1]);
}

}  // namespace trevalo::app
