/*
 * Passes each sink call straight to the shared EventCounterUtils instance, turning the event id
 * into a QString on the way.
 */
#include "UsageEventSink.h"

#include <QString>

#include "EventCounterUtils.h"

namespace trevalo {

void UsageEventSink::addEvent(const std::string& eventId, int actionType) {
    EventCounterUtils::shareInstant().addEvent(QString::fromStdString(eventId), actionType);
}

void UsageEventSink::autoSend() {
    EventCounterUtils::shareInstant().autoSend();
}

void UsageEventSink::initialEvents() {
    EventCounterUtils::shareInstant().initialEvents();
}

void UsageEventSink::saveFailedEvents() {
    EventCounterUtils::shareInstant().saveFailedEvents();
}

}  // namespace trevalo
