/*
 * Shows desktop notifications by calling the freedesktop Notify method on the session bus. Each id
 * the service returns is appended to a file in the app home, so cancelAll can later close those
 * ids with CloseNotification and then empty the file. The same file is read whenever the service's
 * ActionInvoked signal arrives, so a click reaches the handler only when its id was remembered by
 * this run or an earlier one. The listener is made on the first setActionHandler and kept for the
 * life of the process. Each public method catches exceptions, and present falls back to one log
 * line.
 */
#include "LocalNotification.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "AppFolders.h"
#include "Log.h"

namespace trevalo {
namespace {

// Bounds both the blocking Notify call and each asynchronous CloseNotification call.
constexpr int kReplyTimeoutMs = 2000;
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kIdsFileName = "local-notifications";

std::filesystem::path idsFile() {
    return AppFolders::home() / kIdsFileName;
}

// One line, one write: appends from several processes do not interleave.
void rememberId(uint32_t id) {
    std::error_code ec;
    // A failure here is ignored; the open below then fails and is logged.
    std::filesystem::create_directories(AppFolders::home(), ec);
    // The 0600 mode applies only when the file is first created.
    const int fd = ::open(idsFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine("notify", "could not remember a notification id in " + idsFile().string());
        return;
    }
    const std::string line = std::to_string(id) + "\n";
    // A short write is logged like a failed open; the descriptor is closed either way.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        logLine("notify", "could not remember a notification id in " + idsFile().string());
    }
    ::close(fd);
}

// A missing or unreadable file yields an empty list.
std::vector<uint32_t> rememberedIds() {
    std::vector<uint32_t> ids;
    std::ifstream in(idsFile());
    for (std::string line; std::getline(in, line);) {
        try {
            size_t used = 0;
            const unsigned long id = std::stoul(line, &used);
            // A line counts only when stoul consumes all of it and the value is non-zero and fits
            // 32 bits: "42" gives 42, "42x" stops at 2 of 3 characters and is dropped, and "0" is
            // dropped.
            if (used == line.size() && id > 0 && id <= UINT32_MAX) {
                ids.push_back(static_cast<uint32_t>(id));
            }
        } catch (const std::exception&) {
            // not an id: skipped
        }
    }
    return ids;
}

void forgetIds() {
    std::error_code ec;
    // The file is truncated, not removed; errors land in ec and are ignored, so a failed truncate
    // leaves the old ids to be closed again later.
    if (std::filesystem::exists(idsFile(), ec)) std::filesystem::resize_file(idsFile(), 0, ec);
}

// Hears the service's ActionInvoked signal for this program's notifications.
class ActionListener : public QObject {
    Q_OBJECT
  public:
    std::function<void()> handler;

  public slots:
    // The file is re-read on every signal, so ids remembered by other runs count without cached
    // state. The action key is ignored, so a click on the body ("default") and the named action
    // both run the handler.
    void invoked(uint id, const QString&) {
        const std::vector<uint32_t> ids = rememberedIds();
        if (handler && std::find(ids.begin(), ids.end(), id) != ids.end()) handler();
    }
};

ActionListener* actionListener() {
    static ActionListener* listener = nullptr;
    // Made and connected once and never deleted; later calls only replace its handler, and a
    // failed connect is logged once and not retried.
    if (listener == nullptr) {
        listener = new ActionListener;
        // The service name makes the bus deliver only its owner's signals.
        if (!QDBusConnection::sessionBus().connect(kService, kPath, kInterface, "ActionInvoked",
                                                   listener, SLOT(invoked(uint, QString)))) {
            logLine("notify", "clicks on notifications cannot be heard: no session bus");
        }
    }
    return listener;
}

// False when there is no bus or the reply is an error or timeout, so present logs the body
// instead; a reply without a usable non-zero id still counts as shown but remembers nothing.
bool notify(const std::string& body, const std::string& action) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QStringList actions{"default", QString::fromStdString(action)};
    const QVariantMap hints{{"sound-name", QString("message-new-instant")},
                            {"desktop-entry", QString("org.trevalo.Trevalo")}};
    // Notify's arguments in order: app name, replaces id 0 (a new notification), no icon, summary,
    // body, actions as key/label pairs, hints, and expire timeout -1 (the server's default).
    call << QString("Trevalo") << 0u << QString() << QString("Trevalo")
         << QString::fromStdString(body) << actions << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    const QList<QVariant> out = reply.arguments();
    if (!out.isEmpty() && out.first().canConvert<uint>()) {
        const uint id = out.first().toUInt();
        if (id > 0) rememberId(id);
    }
    return true;
}

// Asks the service to close `ids`; ids it no longer knows (the user
// dismissed them) are answered with an error, which is expected.
void close(const std::vector<uint32_t>& ids) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Only a running service can still show them; asking would start one.
    const QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(kService).value()) return;
    std::vector<QDBusPendingCall> pending;
    pending.reserve(ids.size());
    // All calls are sent before any is awaited, so many ids cost about one round trip; replies are
    // awaited and then dropped.
    for (const uint32_t id : ids) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
        call << static_cast<uint>(id);
        pending.push_back(bus.asyncCall(call, kReplyTimeoutMs));
    }
    for (QDBusPendingCall& call : pending) call.waitForFinished();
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

void LocalNotification::cancelAll() {
    try {
        const std::vector<uint32_t> ids = rememberedIds();
        if (ids.empty()) return;
        // forgetIds runs after close returns, including when close returned early for want of a
        // bus or service.
        close(ids);
        forgetIds();
    } catch (...) {
    }
}

void LocalNotification::setActionHandler(std::function<void()> handler) {
    try {
        // An empty function keeps the listener connected, but invoked then does nothing.
        actionListener()->handler = std::move(handler);
    } catch (const std::exception& e) {
        logLine("notify", std::string("cannot listen for clicks: ") + e.what());
    }
}

}  // namespace trevalo

#include "LocalNotification.moc"
