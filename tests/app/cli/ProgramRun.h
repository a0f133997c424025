// What a run of a program left: its wait status and its two outputs.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace trevalo::test {

struct ProgramRun {
    int status = -1;  // wait status; -1: killed after the time limit
    std::string out;
    std::string err;

    int exitCode() const { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    // The last line of the standard output.
    std::string lastLine() const {
        std::string text = out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t start = text.rfind('\n');
        return start == std::string::npos ? text : text.substr(start + 1);
    }
};

// Waits (at most 120 s) for the program `pid`, whose outputs went to the
// files `out` and `err`, and reads them. Test thread.
inline ProgramRun waitForRun(pid_t pid, const std::string& out, const std::string& err) {
    ProgramRun run;
    run.status = waitForChild(pid, std::chrono::seconds(120));
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

// True once a recording has begun writing into `documents`: a file there
// is no longer empty. Test thread.
inline bool recordingBegun(const std::filesystem::path& documents) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(documents, ec))
        if (std::filesystem::file_size(e.path(), ec) > 0 && !ec) return true;
    return false;
}

}  // namespace trevalo::test
