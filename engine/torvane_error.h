// The text of the engine's last failure, kept per thread (torvane_last_error
// in torvane.h). Internal to engine/.
#pragma once

namespace torvane {

// Replaces the calling thread's last failure text (printf format; cut at
// TORVANE_ERROR_MAX bytes). Any thread.
void set_last_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the calling thread's last failure text. Any thread.
void clear_last_error();

// The system's text for an errno value. Any thread; the text is static or
// lives in the calling thread's storage until its next call.
const char* system_error_text(int error);

}  // namespace torvane
