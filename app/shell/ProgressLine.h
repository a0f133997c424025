// A command's progress on standard error: one line redrawn in place on a
// terminal, a line per tenth elsewhere. Log lines written meanwhile start on
// a line of their own.
#pragma once

#include <string>

#include "Log.h"

namespace trevalo {

class ProgressLine {
  public:
    // Main thread. Routes log lines through the line until destroyed.
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether standard error is a terminal.
    bool terminal() const { return tty_; }
    // Shows `text` for `percent`; nothing when that percent (on a terminal)
    // or that tenth (elsewhere) is shown already. Any one thread at a time.
    void show(int percent, const std::string& text);
    // Ends a line that waits for its end.
    void endLine();

  private:
    bool tty_;
    bool open_ = false;  // a redrawn line waits for its end
    int shown_ = -1;
    LogSink previousSink_;
};

}  // namespace trevalo
