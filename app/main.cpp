// trevalo: the recorder's window, and its command line.
//   trevalo                      opens the window
//   trevalo record [options]     records the screen and the microphone
//   trevalo live URL [options]   publishes them to an RTMP server
//   trevalo demo [--seconds N]   records a demonstration through the media engine
//   trevalo list [--json]        the recordings in the library
//   trevalo trim FILE --from S --to S [-o OUT]   copies a stretch of a recording
//   trevalo account status|login|logout ...      the platform accounts
//   trevalo publish FILE --platform P --title T  uploads a recording to a platform
//   trevalo update-check                         asks whether a newer build exists
//   trevalo recover [FILE]                       rebuilds interrupted recordings
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AccountCommand.h"
#include "DemoRecording.h"
#include "GuiApplication.h"
#include "ListCommand.h"
#include "Log.h"
#include "PublishCommand.h"
#include "RecordCommand.h"
#include "RecoverCommand.h"
#include "ServiceConfig.h"
#include "TrimCommand.h"
#include "UpdateCommand.h"

namespace {

constexpr const char* kHelp =
    "usage: trevalo                  open the window\n"
    "       trevalo record [--seconds N] [--output FILE] [--orientation portrait|landscape]\n"
    "                      [--quality common|best] [--device PROFILE]\n"
    "       trevalo live URL [the same options but --output]\n"
    "       trevalo demo [--seconds N]\n"
    "       trevalo list [--json]\n"
    "       trevalo trim FILE --from SECONDS --to SECONDS [-o OUT]\n"
    "       trevalo recover [FILE]\n"
    "       trevalo account status|login kovratv NAME|login youku|logout kovratv|youku\n"
    "       trevalo publish FILE --platform kovratv|youku --title T [--tags T] [--tries N]\n"
    "       trevalo update-check\n"
    "       trevalo --version\n"
    "`trevalo COMMAND --help` describes each command and its options.\n";

int usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

int runDemo(int argc, char** argv) {
    int seconds = 10;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "usage: trevalo demo [--seconds N]\n"
                "  Records a demonstration of N seconds (default 10, at most 7200)\n"
                "  through the media engine, on a private virtual display and sound\n"
                "  server when none runs, and prints what it wrote.\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 7200) {
                std::fprintf(stderr, "trevalo: --seconds takes a number from 1 to 7200\n");
                return 2;
            }
            seconds = static_cast<int>(value);
        } else {
            return usage();
        }
    }
    const trevalo::app::DemoResult result = trevalo::app::recordDemo(seconds);
    if (!result.ok) {
        std::fprintf(stderr, "trevalo: no recording was made: %s\n", result.message.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", result.message.c_str(), result.path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries results only; the engine's diagnostics go to
    // standard error with every other log line.
    trevalo::setLogSink({});
    if (argc == 1) return trevalo::app::runGuiApplication(argc, argv);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("trevalo %s (build %d)\n", TREVALO_VERSION,
                    trevalo::ServiceConfig::buildNumber());
        return 0;
    }
    if (std::strcmp(argv[1], "list") == 0) return trevalo::app::runListCommand(argc - 1, argv + 1);
    if (argc >= 2 && std::strcmp(argv[1], "record") == 0) {
        return trevalo::app::runRecordCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "live") == 0) {
        return trevalo::app::runLiveCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) return runDemo(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "trim") == 0) {
        return trevalo::app::runTrimCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "account") == 0) {
        return trevalo::app::runAccountCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "publish") == 0) {
        return trevalo::app::runPublishCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "update-check") == 0) {
        return trevalo::app::runUpdateCommand(argc - 1, argv + 1);
    }
    if (argc >= 2 && std::strcmp(argv[1], "recover") == 0) {
        return trevalo::app::runRecoverCommand(argc - 1, argv + 1);
    }
    return usage();
}
