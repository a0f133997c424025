#include "UsageEventSink.h"

#include <atomic>

#include "Log.h"

namespace trevalo {

namespace {
std::atomic<bool> logged{false};

void logOnce() {
    if (!logged.exchange(true)) logLine("panel", "usage events are not reported yet");
}
}  // namespace

void UsageEventSink::addEvent(const std::string&, int) {
    logOnce();
}

void UsageEventSink::autoSend() {
    logOnce();
}

}  // namespace trevalo
