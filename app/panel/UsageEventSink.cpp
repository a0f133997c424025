#include "UsageEventSink.h"

#include <atomic>

#include "Log.h"

namespace trevalo {

namespace {
std::atomic<bool> logged{false};

void logOnce() {
    if (!logged.exchange(true)) logLine("usage", "usage events are not reported yet");
}
}  // namespace

void UsageEventSink::addEvent(const std::string&, int) {
    logOnce();
}

void UsageEventSink::autoSend() {
    logOnce();
}

void UsageEventSink::initialEvents() {
    logOnce();
}

void UsageEventSink::saveFailedEvents() {
    logOnce();
}

}  // namespace trevalo
