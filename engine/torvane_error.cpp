#include "torvane_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "torvane.h"

namespace torvane {
namespace {

thread_local char t_last_error[TORVANE_ERROR_MAX + 1] = {};
thread_local char t_system_error[128] = {};

}  // namespace

void set_last_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_last_error, sizeof t_last_error, format, args);
    va_end(args);
}

void clear_last_error() {
    t_last_error[0] = '\0';
}

const char* system_error_text(int error) {
    // The GNU strerror_r: the text may be static rather than in the buffer.
    return strerror_r(error, t_system_error, sizeof t_system_error);
}

}  // namespace torvane

extern "C" const char* torvane_last_error(void) {
    return torvane::t_last_error;
}
