/*
 * Implements `trevalo recover`: with one FILE argument it recovers that file, and without one it
 * scans the documents folder through InterruptedRecordings. It then prints one line per result and
 * turns the results into the exit status. print decides for each outcome whether that result
 * counts as done, and the caller folds those answers into a single flag.
 */
#include "RecoverCommand.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "AppFolders.h"
#include "InterruptedRecordings.h"

namespace trevalo::app {
namespace {

// One line per file; true when it needs nothing more. A running recording
// needs nothing in a folder scan, but a file asked for by name stays unrecovered.
bool print(const RecordingRecovery& r, bool named) {
    using Outcome = RecordingRecovery::Outcome;
    // Only Failed falls out of the switch to the error line. A Live result in a folder scan still
    // counts as done, so a scan that meets another process's recording can still exit 0.
    switch (r.outcome) {
        case Outcome::Recovered:
            std::printf("recovered %s: %.1f s, %s\n", r.path.c_str(), r.duration,
                        r.streams.c_str());
            return true;
        case Outcome::NothingToDo:
        case Outcome::Discarded:
            std::printf("%s: %s\n", r.path.c_str(), r.message.c_str());
            return true;
        case Outcome::Live:
            std::printf("%s: %s\n", r.path.c_str(), r.message.c_str());
            return !named;
        case Outcome::Failed:
            break;
    }
    std::fprintf(stderr, "trevalo: cannot recover %s: %s\n", r.path.c_str(), r.message.c_str());
    return false;
}

}  // namespace

constexpr const char* kHelp =
    "usage: trevalo recover [FILE]\n"
    "  Completes a recording that an interrupted run (a crash, a kill, a power\n"
    "  cut) left without its index, from the journal kept beside it. Without\n"
    "  FILE, every such recording in the library; a recording that another\n"
    "  Trevalo is still making is left alone. Prints what was recovered\n"
    "  (duration, streams) or why not; exit status 0 when everything asked for\n"
    "  was recovered or needed nothing.\n";

int runRecoverCommand(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Any second argument, or a single one starting with '-' other than the help flags, is a usage
    // error with status 2.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::vector<RecordingRecovery> results;
    if (argc == 2) {
        results.push_back(InterruptedRecordings::recover(argv[1]));
    } else {
        results = InterruptedRecordings::recoverFolder(AppFolders::documents());
        // An empty scan prints this line and leaves ok true, so the exit status is 0.
        if (results.empty()) {
            std::printf("no interrupted recording in %s\n", AppFolders::documents().c_str());
        }
    }
    bool ok = true;
    // print comes first so that every result is printed even after one has failed.
    for (const RecordingRecovery& r : results) ok = print(r, argc == 2) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace trevalo::app
