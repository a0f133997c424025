#include "LocalNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "Log.h"

namespace trevalo {
namespace {

constexpr int kReplyTimeoutMs = 2000;

bool notify(const std::string& body, const std::string& action) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    const QStringList actions{"default", QString::fromStdString(action)};
    const QVariantMap hints{{"sound-name", QString("message-new-instant")}};
    call << QString("Trevalo") << 0u << QString() << QString("Trevalo")
         << QString::fromStdString(body) << actions << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void LocalNotification::present(const std::string& body, const std::string& action) {
    bool shown = false;
    try {
        shown = notify(body, action);
    } catch (...) {
        shown = false;
    }
    if (!shown) logLine("notify", body);
}

}  // namespace trevalo
