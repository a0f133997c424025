// A notification service for tests: owns org.freedesktop.Notifications on the
// session bus of $DBUS_SESSION_BUS_ADDRESS and appends every call it gets to
// a file, one JSON object per line, before it answers.
//
//   trevalo-test-notifyd <calls-file>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Reason code sent with NotificationClosed when a CloseNotification call closed the notification.
constexpr uint kClosedByCall = 3;

// Returned unchanged by introspect; it lists only the standard methods, so ClickForTest is not
// advertised.
constexpr const char* kIntrospection = R"(
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
  </interface>
)";

// Handles every message at kPath itself rather than through Qt adaptors, so each call is written
// to the calls file with its raw arguments before any reply goes out.
class NotificationService : public QDBusVirtualObject {
  public:
    explicit NotificationService(int callsFd) : callsFd_(callsFd) {}

    QString introspect(const QString&) const override { return kIntrospection; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        // A call without an interface is taken as this one; a different interface returns false
        // and is left unhandled.
        if (!message.interface().isEmpty() && message.interface() != kInterface) return false;
        const QString method = message.member();
        if (method == "Notify") return notify(message, bus);
        if (method == "CloseNotification") return closeNotification(message, bus);
        if (method == "ClickForTest") return click(message, bus);
        if (method == "GetCapabilities") {
            record({{"method", method}});
            // Advertises actions, body and sound; the capabilities are fixed, whatever the
            // options.
            bus.send(message.createReply(QStringList{"actions", "body", "sound"}));
            return true;
        }
        if (method == "GetServerInformation") {
            record({{"method", method}});
            bus.send(message.createReply(
                QVariantList{"trevalo-test-notifyd", "Trevalo tests", "1.0", "1.2"}));
            return true;
        }
        return false;
    }

  private:
    bool notify(const QDBusMessage& message, const QDBusConnection& bus) {
        if (message.signature() != "susssasa{sv}i") return invalidArgs(message, bus);
        const QList<QVariant> args = message.arguments();
        const uint replaces = args[1].toUInt();
        // A replaced id is reused only while it is still shown; otherwise, or with 0, a fresh id
        // comes from nextId_. E.g. replaces_id 5 after 5 was closed gets the next fresh id.
        const uint id = replaces != 0 && shown_.contains(replaces) ? replaces : nextId_++;
        shown_.insert(id);
        // Hints arrive as a QDBusArgument and are demarshalled into a map. Only sound-name is
        // recorded, empty when absent.
        const QVariantMap hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
        // The unsigned ids are stored as qint64 so that the JSON holds them as whole numbers.
        QJsonObject call{{"method", "Notify"},
                         {"app_name", args[0].toString()},
                         {"replaces_id", static_cast<qint64>(replaces)},
                         {"app_icon", args[2].toString()},
                         {"summary", args[3].toString()},
                         {"body", args[4].toString()},
                         {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                         {"sound_name", hints.value("sound-name").toString()},
                         {"expire_timeout", args[7].toInt()},
                         {"id", static_cast<qint64>(id)}};
        record(call);
        bus.send(message.createReply(id));
        return true;
    }

    // Closes a shown notification; an id that is not shown gets an error,
    // as with desktop services.
    bool closeNotification(const QDBusMessage& message, const QDBusConnection& bus) {
        if (message.signature() != "u") return invalidArgs(message, bus);
        const uint id = message.arguments().first().toUInt();
        // remove both tests for the id and forgets it, so a second close of the same id gets
        // NotFound.
        const bool shown = shown_.remove(id);
        record(
            {{"method", "CloseNotification"}, {"id", static_cast<qint64>(id)}, {"shown", shown}});
        if (!shown) {
            bus.send(message.createErrorReply("org.freedesktop.Notifications.Error.NotFound",
                                              "no such notification"));
            return true;
        }
        // The method reply goes out before the NotificationClosed signal, which carries the id and
        // kClosedByCall.
        bus.send(message.createReply());
        QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, "NotificationClosed");
        closed << id << kClosedByCall;
        bus.send(closed);
        return true;
    }

    // What a user's click does: the service's ActionInvoked signal for a
    // shown notification. Not a method of the real interface.
    bool click(const QDBusMessage& message, const QDBusConnection& bus) {
        if (message.signature() != "us") return invalidArgs(message, bus);
        // The id is not checked against shown_, so any id produces ActionInvoked with the given
        // action key.
        const uint id = message.arguments()[0].toUInt();
        const QString key = message.arguments()[1].toString();
        record({{"method", "ClickForTest"}, {"id", static_cast<qint64>(id)}, {"key", key}});
        QDBusMessage invoked = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
        invoked << id << key;
        // The signal is sent before the reply to the test that asked for the click.
        bus.send(invoked);
        bus.send(message.createReply());
        return true;
    }

    bool invalidArgs(const QDBusMessage& message, const QDBusConnection& bus) {
        // Even a malformed call leaves a line naming the member and the signature received.
        record({{"method", message.member()}, {"signature", message.signature()}});
        bus.send(message.createErrorReply(QDBusError::InvalidArgs, "unexpected arguments"));
        return true;
    }

    // One line, one write, done before the caller gets its answer.
    void record(const QJsonObject& call) {
        // Compact JSON keeps each call on one line.
        QByteArray line = QJsonDocument(call).toJson(QJsonDocument::Compact);
        line.append('\n');
        // One write on an O_APPEND descriptor puts the whole line at the end of the file. A short
        // or failed write is only reported on standard error, and the call is still answered.
        if (::write(callsFd_, line.constData(), line.size()) != line.size()) {
            std::fprintf(stderr, "trevalo-test-notifyd: could not record a call\n");
        }
    }

    int callsFd_;
    // Ids start at 1, so 0 is never handed out and keeps meaning "replace nothing" in Notify.
    uint nextId_ = 1;
    // Ids currently shown: Notify adds them and CloseNotification removes them.
    QSet<uint> shown_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: trevalo-test-notifyd <calls-file>\n");
        return 2;
    }
    // Append mode keeps lines from earlier runs and puts each write at the end. A missing file is
    // created with mode 0644.
    const int callsFd = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (callsFd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "trevalo-test-notifyd: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // service lives on main's stack until exec returns, so it outlasts its registration.
    NotificationService service(callsFd);
    // The object is registered before the name is taken, so calls that arrive once the name is
    // owned already find a handler.
    if (!bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService)) {
        std::fprintf(stderr, "trevalo-test-notifyd: could not own %s: %s\n", kService,
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}
