/*
 * Draws progress on standard error and, while alive, replaces the log sink so that each log line
 * first closes an open redrawn line. The destructor closes that line and restores the previous
 * sink.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace trevalo {

ProgressLine::ProgressLine() : tty_(isatty(STDERR_FILENO) != 0) {
    previousSink_ = setLogSink([this](std::string_view tag, std::string_view text) {
        endLine();
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(tag.size()), tag.data(),
                     static_cast<int>(text.size()), text.data());
    });
}

ProgressLine::~ProgressLine() {
    endLine();
    setLogSink(std::move(previousSink_));
}

void ProgressLine::show(int percent, const std::string& text) {
    // On a terminal only a changed percent redraws; elsewhere only a new tenth prints, e.g. after
    // 37, a 39 is skipped (both tenth 3) and 40 prints; shown_ of -1 lets the first call through.
    if (tty_ ? percent == shown_ : percent / 10 == shown_ / 10 && shown_ >= 0) return;
    shown_ = percent;
    open_ = tty_;
    std::fprintf(stderr, tty_ ? "\r%s" : "%s\n", text.c_str());
    std::fflush(stderr);
}

void ProgressLine::endLine() {
    if (open_) std::fputc('\n', stderr);
    open_ = false;
}

}  // namespace trevalo
