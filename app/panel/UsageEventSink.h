// Where the panel reports the start and stop of each recording. The default
// reports nothing and logs one line once.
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
};

}  // namespace trevalo
