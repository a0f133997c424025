// Where the application reports its usage events: the start and stop of each
// recording, and the events kept between runs. The default is the shared
// usage reporter (EventCounterUtils), created by the first call, which must
// come from the main thread.
#pragma once

#include <string>

namespace trevalo {

class UsageEventSink {
  public:
    virtual ~UsageEventSink() = default;

    // Records an event of recording `eventId` (0 = start, 1 = stop). Any
    // thread; nothing is owned.
    virtual void addEvent(const std::string& eventId, int actionType);

    // Sends the recorded events when it is time to. Any thread.
    virtual void autoSend();

    // Loads the events saved by the last run. Main thread, at launch.
    virtual void initialEvents();

    // Saves the events not yet delivered. Main thread, at termination.
    virtual void saveFailedEvents();
};

}  // namespace trevalo
