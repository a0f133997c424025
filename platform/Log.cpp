/*
 * Keeps one process-wide sink behind a mutex: logLine turns line breaks into spaces, then hands
 * the line to the sink or prints "[tag] text" to standard error. setLogSink also points the media
 * engine's callback at logLine.
 */
#include "Log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "torvane_log.h"

namespace trevalo {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void engineSink(const char* tag, const char* line) {
    logLine(tag, line);
}

}  // namespace

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    torvane_set_log_sink(engineSink);
    return std::exchange(currentSink(), std::move(sink));
}

void logLine(std::string_view tag, std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::lock_guard lock(sinkMutex());
    if (const LogSink& sink = currentSink()) {
        // The sink runs with the mutex held, so it must not call logLine or setLogSink.
        sink(tag, line);
        return;
    }
    std::fprintf(stderr, "[%.*s] %s\n", static_cast<int>(tag.size()), tag.data(), line.c_str());
}

}  // namespace trevalo
