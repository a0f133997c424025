// Counts recordings for the platform: two events per recording (0 when it
// starts, 1 when it stops) with one id, sent after each stop as one
// "eventRecord" request per event. The events not yet accepted are kept in
// the settings store ("saved_events") from the moment they are added, so
// that a crash or a kill loses none; an event leaves the list and the store
// once the server accepted it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "DeviceBean.h"

namespace trevalo {

class PlatformApi;
class SettingsStore;

class EventCounterUtils : public QObject {
    Q_OBJECT
  public:
    // One event: "event_id", "action_type" (0 start, 1 stop) and
    // "event_time" (milliseconds since 1970).
    struct Event {
        QString eventId;
        int actionType = 0;
        qint64 eventTime = 0;
        bool operator==(const Event&) const = default;
        QVariantMap toMap() const;
        static std::optional<Event> fromMap(const QVariantMap& map);
    };

    struct Services {
        SettingsStore* settings = nullptr;    // null: SettingsStore::standard()
        std::function<bool()> networkActive;  // empty: the system's reachability
        std::function<qint64()> now;          // empty: the clock, in ms since 1970
    };

    // The shared reporter, created on first use on the main thread.
    static EventCounterUtils& shareInstant();

    // Main thread; the object lives there. The settings must outlive it.
    explicit EventCounterUtils(Services services, QObject* parent = nullptr);
    ~EventCounterUtils() override;

    const DeviceBean& currentDevice() const { return currentDevice_; }

    // Main thread, at launch: the list becomes the stored events.
    void initialEvents();
    // Any thread: appends an event of recording `eventId` now, and stores
    // the list.
    void addEvent(const QString& eventId, int actionType);
    // Any thread: sends every event in the list that is not on its way
    // already; the requests go out from the main thread.
    void autoSend();
    // Main thread, at termination: stores the list and empties it.
    void saveFailedEvents();
    // Main thread: sends one event. Accepted ("status" 1): it leaves the
    // list and the store. Refused: "send failed info = ..." is logged and it
    // stays. No network: nothing is sent.
    void recordEventWithUser(const QString& userId, const Event& event);

    // Any thread: a copy of the list.
    std::vector<Event> eventArray() const;
    // Main thread: requests not yet answered.
    int requestsInFlight() const { return static_cast<int>(inFlight_.size()); }

  signals:
    // Main thread: the last request in flight was answered.
    void idle();

  private:
    using Key = std::tuple<QString, int, qint64>;
    static Key keyOf(const Event& event) {
        return {event.eventId, event.actionType, event.eventTime};
    }
    // With the lock held.
    void storeLocked();
    void sendSnapshot();

    SettingsStore& settings_;
    std::function<bool()> networkActive_;
    std::function<qint64()> now_;
    DeviceBean currentDevice_;  // set at construction, then read only
    PlatformApi* api_;          // main thread only

    mutable std::mutex mutex_;  // guards eventArray_ and the store's "saved_events"
    std::vector<Event> eventArray_;
    std::set<Key> inFlight_;  // main thread only: events whose request is on its way
};

}  // namespace trevalo
