// What a run of a program left: its wait status and its two outputs.
#pragma once

#include <sys/wait.h>

#include <string>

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

}  // namespace trevalo::test
