/*
 * Keeps the recording events the platform has not yet accepted and sends each one as its own
 * request. addEvent appends under the mutex and rewrites the whole list into the settings at once.
 * autoSend queues a pass on the object's thread that posts every event not already in flight; an
 * event in flight is tracked by its id, type and time. A successful reply removes the matching
 * event from the list and the store, and any reply releases the event's in-flight key; idle is
 * emitted when no keys remain. initialEvents reloads the stored list at launch, and
 * saveFailedEvents stores and empties it at termination.
 */
#include "EventCounterUtils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "Log.h"
#include "PlatformApi.h"
#include "Reachability.h"
#include "SettingsStore.h"

namespace trevalo {

namespace {

constexpr const char* kTag = "usage";
constexpr const char* kSavedKey = "saved_events";

qint64 clockNow() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

QVariantMap EventCounterUtils::Event::toMap() const {
    return {{QStringLiteral("event_id"), eventId},
            {QStringLiteral("action_type"), actionType},
            {QStringLiteral("event_time"), eventTime}};
}

// An entry with an empty id, or with a type or time that does not convert to a number, yields
// nullopt, so initialEvents skips it instead of loading a broken event.
std::optional<EventCounterUtils::Event> EventCounterUtils::Event::fromMap(const QVariantMap& map) {
    Event event;
    event.eventId = map.value(QStringLiteral("event_id")).toString();
    bool typeOk = false;
    bool timeOk = false;
    event.actionType = map.value(QStringLiteral("action_type")).toInt(&typeOk);
    event.eventTime = map.value(QStringLiteral("event_time")).toLongLong(&timeOk);
    if (event.eventId.isEmpty() || !typeOk || !timeOk) return std::nullopt;
    return event;
}

// Made on first call and never deleted. It uses the default services: the standard settings,
// system reachability and the wall clock.
EventCounterUtils& EventCounterUtils::shareInstant() {
    static auto* instance = new EventCounterUtils(Services{});
    return *instance;
}

// Members are initialised in declaration order, so settings_ is bound before DeviceBean::current
// reads or writes the device id through it. The PlatformApi is a child of this object and goes
// with it.
EventCounterUtils::EventCounterUtils(Services services, QObject* parent)
    : QObject(parent),
      settings_(services.settings ? *services.settings : SettingsStore::standard()),
      networkActive_(services.networkActive ? std::move(services.networkActive)
                                            : std::function<bool()>(&networkReachable)),
      now_(services.now ? std::move(services.now) : std::function<qint64()>(&clockNow)),
      currentDevice_(DeviceBean::current(settings_)),
      api_(new PlatformApi(settings_, this)) {}

EventCounterUtils::~EventCounterUtils() = default;

// Parsing happens before the lock is taken. Unreadable JSON or a non-array yields an empty array,
// so the list ends up empty. The store itself is not rewritten here.
void EventCounterUtils::initialEvents() {
    const QJsonDocument saved =
        QJsonDocument::fromJson(QByteArray::fromStdString(settings_.stringForKey(kSavedKey)));
    std::lock_guard lock(mutex_);
    eventArray_.clear();
    for (const QJsonValue& value : saved.array()) {
        if (auto event = Event::fromMap(value.toObject().toVariantMap())) {
            eventArray_.push_back(*event);
        }
    }
}

// The time comes from the injected clock. Storing inside the same lock keeps the saved copy in
// step with the list.
void EventCounterUtils::addEvent(const QString& eventId, int actionType) {
    std::lock_guard lock(mutex_);
    eventArray_.push_back(Event{eventId, actionType, now_()});
    storeLocked();
}

// Queued, so sendSnapshot runs later on the thread the object lives in, where api_ and inFlight_
// are used, whichever thread called this.
void EventCounterUtils::autoSend() {
    QMetaObject::invokeMethod(this, &EventCounterUtils::sendSnapshot, Qt::QueuedConnection);
}

void EventCounterUtils::sendSnapshot() {
    // Works on a copy taken under the lock, so the posts themselves run without holding the mutex.
    for (const Event& event : eventArray()) {
        // A request still on its way is not sent twice.
        if (!inFlight_.contains(keyOf(event))) recordEventWithUser(QStringLiteral("000000"), event);
    }
}

// Storing before clearing keeps every unsent event on disk for the next launch's initialEvents.
void EventCounterUtils::saveFailedEvents() {
    std::lock_guard lock(mutex_);
    storeLocked();
    eventArray_.clear();
}

void EventCounterUtils::recordEventWithUser(const QString& userId, const Event& event) {
    // Without network the event is not marked in flight, so the next autoSend tries it again.
    if (!networkActive_()) return;
    inFlight_.insert(keyOf(event));
    api_->post(QStringLiteral("eventRecord"),
               {{QStringLiteral("message_id"), event.eventId},
                {QStringLiteral("device_id"), currentDevice_.deviceID},
                {QStringLiteral("os_type"), currentDevice_.osType},
                {QStringLiteral("os_version"), currentDevice_.OSVersion},
                {QStringLiteral("vendor"), currentDevice_.vendor},
                {QStringLiteral("app_version"), currentDevice_.appVersion},
                {QStringLiteral("user_id"), userId},
                {QStringLiteral("event_type"), QStringLiteral("2")},
                {QStringLiteral("action_type"), QString::number(event.actionType)},
                {QStringLiteral("time"), QString::number(event.eventTime)}},
               PlatformData::Optional, [this, event](const PlatformReply& reply) {
                   // The key is released whatever the outcome, so a failed event is sent again by
                   // a later autoSend.
                   inFlight_.erase(keyOf(event));
                   if (reply.ok()) {
                       std::lock_guard lock(mutex_);
                       // Matched by full equality of id, type and time. Only the first match is
                       // removed, so a duplicate stays in the list for another pass.
                       const auto found = std::find(eventArray_.begin(), eventArray_.end(), event);
                       // Gone already: saved at termination; kept in the store.
                       if (found != eventArray_.end()) {
                           eventArray_.erase(found);
                           storeLocked();
                       }
                   } else if (reply.outcome == PlatformReply::Outcome::Refused) {
                       logLine(kTag, "send failed info = " + reply.message.toStdString());
                   }
                   // Checked after every reply, successful or not.
                   if (inFlight_.empty()) emit idle();
               });
}

std::vector<EventCounterUtils::Event> EventCounterUtils::eventArray() const {
    std::lock_guard lock(mutex_);
    return eventArray_;
}

// Rewrites the whole list each time, so an empty list stores an empty JSON array.
void EventCounterUtils::storeLocked() {
    QJsonArray saved;
    for (const Event& event : eventArray_) saved.append(QJsonObject::fromVariantMap(event.toMap()));
    settings_.setString(QJsonDocument(saved).toJson(QJsonDocument::Compact).toStdString(),
                        kSavedKey);
    // On disk now: a crash or a kill must not lose the event.
    settings_.synchronize();
}

}  // namespace trevalo
