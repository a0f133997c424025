// Recordings whose process died before the file was finished: the engine's
// journal beside each one rebuilds it (engine/torvane_recover.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace trevalo {

struct RecordingRecovery {
    // Discarded: nothing was saved before the run ended; the empty file and
    // its journal are removed.
    enum class Outcome { Recovered, NothingToDo, Live, Discarded, Failed };
    Outcome outcome = Outcome::NothingToDo;
    std::string path;
    double duration = 0;  // seconds, when recovered
    std::string streams;  // e.g. "AAC 32000 Hz 2 ch, H.264 1920x1080"
    std::string message;  // what was done, or why not
};

class InterruptedRecordings {
  public:
    // Rebuilds one file from its journal. Any thread; blocks while it copies.
    static RecordingRecovery recover(const std::filesystem::path& file);

    // Rebuilds every file in `folder` that has a journal and no running
    // recorder; one result per such file, live ones included. Any thread;
    // blocks while it copies.
    static std::vector<RecordingRecovery> recoverFolder(const std::filesystem::path& folder);

    // At a start of the program: recovers the documents folder, hands the
    // text for the user of each recovered file to `notify` (may be empty),
    // then removes the encoder's work folders of runs that died. Calling
    // thread (main); returns the results.
    static std::vector<RecordingRecovery> recoverAtStart(
        const std::function<void(const std::string&)>& notify);

    // True when `file` has a journal beside it: a recording that runs, or
    // one that recovery can complete. Any thread.
    static bool hasJournal(const std::filesystem::path& file);

    // Removes the work folders ("rec-<pid>-*") in `temporary` of processes
    // that no longer run, and encoder files earlier versions left there.
    // Any thread.
    static void removeStaleWork(const std::filesystem::path& temporary);

    // "已恢复中断的录像 NAME（时长 M:SS）". Any thread.
    static std::string notificationText(const RecordingRecovery& recovery);
};

}  // namespace trevalo
