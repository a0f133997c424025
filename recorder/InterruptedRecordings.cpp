#include "InterruptedRecordings.h"

#include <cmath>
#include <cstdio>

#include "AppFolders.h"
#include "Log.h"
#include "torvane_recover.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "recovery";

RecordingRecovery fromEngine(const TorvaneRecovery& r) {
    RecordingRecovery out;
    switch (r.status) {
        case TORVANE_RECOVERED:
            out.outcome = RecordingRecovery::Outcome::Recovered;
            break;
        case TORVANE_RECOVER_LIVE:
            out.outcome = RecordingRecovery::Outcome::Live;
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
    torvane_recover(file.c_str(), &r);
    return fromEngine(r);
}

std::vector<RecordingRecovery> InterruptedRecordings::recoverFolder(
    const std::filesystem::path& folder) {
    std::vector<RecordingRecovery> results;
    const auto collect = [](const TorvaneRecovery* r, void* user) {
        static_cast<std::vector<RecordingRecovery>*>(user)->push_back(fromEngine(*r));
    };
    if (torvane_recover_folder(folder.c_str(), collect, &results) < 0) {
        logLine(kTag, "cannot read " + folder.string() + " to look for interrupted recordings");
    }
    return results;
}

std::vector<RecordingRecovery> InterruptedRecordings::recoverAtStart(
    const std::function<void(const std::string&)>& notify) {
    std::vector<RecordingRecovery> results = recoverFolder(AppFolders::documents());
    for (const RecordingRecovery& r : results) {
        if (r.outcome == RecordingRecovery::Outcome::Recovered && notify) {
            notify(notificationText(r));
        }
    }
    return results;
}

std::string InterruptedRecordings::notificationText(const RecordingRecovery& recovery) {
    const long seconds = std::lround(recovery.duration);
    char length[32];
    std::snprintf(length, sizeof length, "%ld:%02ld", seconds / 60, seconds % 60);
    return "已恢复中断的录像 " + std::filesystem::path(recovery.path).filename().string() +
           "（时长 " + length + "）";
}

}  // namespace trevalo
