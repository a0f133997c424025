/*
 * Wraps the engine's journal-based recovery of recordings whose process died. recover and
 * recoverFolder call the engine and turn each engine report into a RecordingRecovery through
 * fromEngine. recoverAtStart runs the folder pass over the documents folder and passes a
 * notification text for each recovered file to the caller. It then clears leftover work entries
 * from the temporary folder with removeStaleWork. hasJournal only asks the engine whether a
 * journal is pending, and changes nothing.
 */
#include "InterruptedRecordings.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "AppFolders.h"
#include "Log.h"
#include "torvane_recover.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "recovery";

// Maps the engine status onto Outcome. A missing journal and an already complete file both become
// NothingToDo, and any status not listed becomes Failed. Path, duration, streams and message are
// copied as they are.
RecordingRecovery fromEngine(const TorvaneRecovery& r) {
    RecordingRecovery out;
    switch (r.status) {
        case TORVANE_RECOVERED:
            out.outcome = RecordingRecovery::Outcome::Recovered;
            break;
        case TORVANE_RECOVER_LIVE:
            out.outcome = RecordingRecovery::Outcome::Live;
            break;
        case TORVANE_RECOVER_DISCARDED:
            out.outcome = RecordingRecovery::Outcome::Discarded;
            break;
        case TORVANE_RECOVER_NO_JOURNAL:
        case TORVANE_RECOVER_COMPLETE:
            out.outcome = RecordingRecovery::Outcome::NothingToDo;
            break;
        default:
            out.outcome = RecordingRecovery::Outcome::Failed;
            break;
    }
    out.path = r.path;
    out.duration = r.duration;
    out.streams = r.streams;
    out.message = r.message;
    return out;
}

}  // namespace

RecordingRecovery InterruptedRecordings::recover(const std::filesystem::path& file) {
    TorvaneRecovery r;
    // The outcome rests only on the status the engine writes into r; the call's return value is
    // not looked at.
    torvane_recover(file.c_str(), &r);
    return fromEngine(r);
}

std::vector<RecordingRecovery> InterruptedRecordings::recoverFolder(
    const std::filesystem::path& folder) {
    std::vector<RecordingRecovery> results;
    // A capture-free lambda converts to a plain function pointer for the C callback. The results
    // vector travels through the user pointer, and reports are appended in the order the engine
    // delivers them.
    const auto collect = [](const TorvaneRecovery* r, void* user) {
        static_cast<std::vector<RecordingRecovery>*>(user)->push_back(fromEngine(*r));
    };
    // A negative return only adds a log line. The caller still gets whatever results were
    // gathered, which may be none.
    if (torvane_recover_folder(folder.c_str(), collect, &results) < 0) {
        logLine(kTag, "cannot read " + folder.string() + " to look for interrupted recordings");
    }
    return results;
}

std::vector<RecordingRecovery> InterruptedRecordings::recoverAtStart(
    const std::function<void(const std::string&)>& notify) {
    std::vector<RecordingRecovery> results = recoverFolder(AppFolders::documents());
    for (const RecordingRecovery& r : results) {
        // Only Recovered results are announced. Live, Discarded and Failed ones are returned
        // without a notification, and an empty notify is skipped.
        if (r.outcome == RecordingRecovery::Outcome::Recovered && notify) {
            notify(notificationText(r));
        }
    }
    // Runs after recovery whatever it found, so the cleanup happens on every start.
    removeStaleWork(AppFolders::temporary());
    return results;
}

bool InterruptedRecordings::hasJournal(const std::filesystem::path& file) {
    return torvane_recover_pending(file.c_str()) == 1;
}

void InterruptedRecordings::removeStaleWork(const std::filesystem::path& temporary) {
    // Work entries carry the pid of the run that made them: "rec-4312-enc" gives 4312. Loose names
    // are fixed encoder files with no pid, and these are removed unconditionally.
    static const std::regex work("rec-([0-9]+)-.*");
    static const std::regex loose("params\\.mp4|capture[0-9]+\\.mp4");
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    // Iteration stops at the first error, including a missing folder. Matches are only gathered
    // here and removed after the loop, so the directory is not changed while it is being iterated.
    for (std::filesystem::directory_iterator it(temporary, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::smatch m;
        if (std::regex_match(name, m, work)) {
            const long pid = std::strtol(m[1].str().c_str(), nullptr, 10);
            // Signal 0 only probes the process. An entry counts as stale only when the probe fails
            // with ESRCH, so a pid that exists but cannot be signalled (EPERM) keeps its folder.
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                stale.push_back(it->path());
            }
        } else if (std::regex_match(name, loose)) {
            stale.push_back(it->path());
        }
    }
    for (const auto& path : stale) {
        // remove_all resets ec on each call, so every failure is logged for its own path and the
        // loop goes on.
        std::filesystem::remove_all(path, ec);
        if (ec) logLine(kTag, "cannot remove " + path.string() + ": " + ec.message());
    }
}

std::string InterruptedRecordings::notificationText(const RecordingRecovery& recovery) {
    // Rounds to whole seconds, then splits them: 125.6 s becomes 126 and prints as 2:06. Minutes
    // are not capped, so 3700 s prints as 61:40.
    const long seconds = std::lround(recovery.duration);
    char length[32];
    std::snprintf(length, sizeof length, "%ld:%02ld", seconds / 60, seconds % 60);
    return "已恢复中断的录像 " + std::filesystem::path(recovery.path).filename().string() +
           "（时长 " + length + "）";
}

}  // namespace trevalo
