/*
 * Sends each diagnostic line to the sink set by torvane_set_log_sink; while none is set, prints it
 * tagged to standard output and flushes.
 */
#include "torvane_log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<TorvaneLogSink> g_sink{nullptr};
}

extern "C" void torvane_set_log_sink(TorvaneLogSink sink) {
    g_sink.store(sink);
}

extern "C" void torvane_log(const char* line) {
    if (TorvaneLogSink sink = g_sink.load()) {
        sink("torvane", line);
        return;
    }
    std::printf("[torvane] %s\n", line);
    std::fflush(stdout);
}
