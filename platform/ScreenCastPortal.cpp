/*
 * Runs the screen-cast handshake of the XDG desktop portal over a private D-Bus connection. open
 * reads the interface's version and its offered source and cursor types. It then calls
 * CreateSession, SelectSources and Start in that order, each answered by a Response signal on a
 * request path that Impl::request waits for, and finally OpenPipeWireRemote, whose reply carries
 * the PipeWire descriptor. The session path, node, size, pointer choice and restore token land in
 * Impl, which the getters read. Later, closed() polls the same connection for the session's Closed
 * signal, and destroying the object closes the descriptor and asks the portal to close a session
 * it has not closed itself.
 */
#include "ScreenCastPortal.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "Log.h"

namespace trevalo::platform {
namespace {

constexpr const char* kTag = "ScreenCastPortal";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Bounds against a portal that stopped answering, not timing checks.
constexpr int kCallMs = 10000;
constexpr auto kAnswerLimit = std::chrono::seconds(10);

constexpr const char* kNoScreenCast =
    "the desktop portal offers no screen cast: install the portal for this desktop "
    "(xdg-desktop-portal-wlr, -gnome or -kde)";

// SelectSources: monitors; cursor modes: drawn into the frames; persist: until revoked.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;

// Frees the private connections that open makes; libdbus expects a private connection to be closed
// before its last unref.
struct ConnectionClose {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionClose>;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError freed with the object.
class Error {
  public:
    Error() { dbus_error_init(&error_); }
    ~Error() { dbus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError* get() { return &error_; }
    bool set() const { return dbus_error_is_set(&error_); }
    // name() and text() give empty strings while no error is set.
    std::string name() const { return error_.name ? error_.name : ""; }
    std::string text() const { return error_.message ? error_.message : ""; }

  private:
    DBusError error_;
};

// Appends a{sv} entries to an open array iterator.
class DictWriter {
  public:
    explicit DictWriter(DBusMessageIter* array) : array_(array) {}

    // Writes one dict entry: the string key, then a variant of `signature` holding the value that
    // append_basic reads through the `value` pointer.
    void add(const char* key, int type, const char* signature, const void* value) {
        DBusMessageIter entry, variant;
        dbus_message_iter_open_container(array_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
        dbus_message_iter_append_basic(&variant, type, value);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(array_, &entry);
    }
    void add(const char* key, const std::string& value) {
        // append_basic takes the address of a const char*, not the characters themselves.
        const char* text = value.c_str();
        add(key, DBUS_TYPE_STRING, DBUS_TYPE_STRING_AS_STRING, &text);
    }
    void add(const char* key, uint32_t value) {
        add(key, DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING, &value);
    }
    void add(const char* key, bool value) {
        // libdbus booleans are the 32-bit dbus_bool_t, so a C++ bool is widened before it is
        // appended.
        const dbus_bool_t b = value;
        add(key, DBUS_TYPE_BOOLEAN, DBUS_TYPE_BOOLEAN_AS_STRING, &b);
    }

  private:
    DBusMessageIter* array_;
};

// Calls f(key, value iterator) for each entry of the a{sv} at `dict`.
void forEachEntry(DBusMessageIter* dict,
                  const std::function<void(const std::string&, DBusMessageIter*)>& f) {
    // Anything other than an array gives no calls; entries without a string key or a variant value
    // are skipped.
    if (dbus_message_iter_get_arg_type(dict) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter entries;
    dbus_message_iter_recurse(dict, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &value);
                f(key, &value);
            }
        }
        dbus_message_iter_next(&entries);
    }
}

std::string stringOf(DBusMessageIter* value) {
    const int type = dbus_message_iter_get_arg_type(value);
    // Object paths are accepted as strings; any other type gives an empty string.
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic(value, &text);
    return text ? text : "";
}

uint32_t uintOf(DBusMessageIter* value) {
    // 0 for any other type.
    if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_UINT32) return 0;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(value, &v);
    return v;
}

}  // namespace

struct ScreenCastPortal::Impl {
    ConnectionPtr bus;
    std::string sender;  // the unique name as request paths spell it: "1_42"
    std::string session;
    int fd = -1;
    uint32_t node = 0;
    int width = 0;
    int height = 0;
    bool pointer = false;
    std::string restoreToken;
    // Counts handle tokens so that each request path is unique on the connection.
    unsigned tokens = 0;
    bool sessionClosed = false;  // by the portal

    ~Impl() {
        // The descriptor from OpenPipeWireRemote is owned here.
        if (fd >= 0) close(fd);
        // A session the portal already ended is not closed again. Close is sent without waiting
        // for a reply and then flushed, because `bus`, destroyed after this body runs, closes the
        // connection.
        if (bus && !session.empty() && !sessionClosed) {
            MessagePtr close(
                dbus_message_new_method_call(kPortal, session.c_str(), kSession, "Close"));
            if (close) {
                dbus_connection_send(bus.get(), close.get(), nullptr);
                dbus_connection_flush(bus.get());
            }
        }
    }

    MessagePtr call(const char* method) const {
        return MessagePtr(dbus_message_new_method_call(kPortal, kPortalPath, kScreenCast, method));
    }

    // Sends `message` and returns the reply; nullptr with *error set.
    MessagePtr send(DBusMessage* message, std::string* error) const {
        // Blocks up to kCallMs for the reply. The D-Bus error's name chooses the message: no
        // portal service, a portal lacking the screen-cast interface, or any other refusal with
        // the portal's own text.
        Error e;
        MessagePtr reply(
            dbus_connection_send_with_reply_and_block(bus.get(), message, kCallMs, e.get()));
        if (!reply) {
            if (e.name() == DBUS_ERROR_SERVICE_UNKNOWN ||
                e.name() == DBUS_ERROR_NAME_HAS_NO_OWNER) {
                *error =
                    "no desktop portal (org.freedesktop.portal.Desktop) on the session bus: "
                    "install xdg-desktop-portal and the one for this desktop";
            } else if (e.name() == DBUS_ERROR_UNKNOWN_METHOD ||
                       e.name() == DBUS_ERROR_UNKNOWN_INTERFACE ||
                       e.name() == DBUS_ERROR_UNKNOWN_PROPERTY ||
                       e.name() == DBUS_ERROR_INVALID_ARGS) {
                *error = kNoScreenCast;
            } else {
                *error = "the desktop portal refused " +
                         std::string(dbus_message_get_member(message)) + ": " + e.text();
            }
        }
        return reply;
    }

    // A fresh handle_token and the request path the portal will answer on.
    std::pair<std::string, std::string> nextRequest() {
        // Example: token trevalo1 for sender 1_42 is answered on
        // /org/freedesktop/portal/desktop/request/1_42/trevalo1.
        const std::string token = "trevalo" + std::to_string(++tokens);
        return {token, std::string(kPortalPath) + "/request/" + sender + "/" + token};
    }

    // Sends a request method and waits for its Response signal; calls
    // onResults with the results. False with *error set.
    bool request(DBusMessage* message, const std::string& path, std::chrono::milliseconds limit,
                 std::string* error, const std::function<void(DBusMessageIter*)>& onResults) {
        const std::string rule = "type='signal',interface='" + std::string(kRequest) +
                                 "',member='Response',path='" + path + "'";
        // The match goes in before the call, so a Response emitted right after the reply is
        // already routed to this connection.
        dbus_bus_add_match(bus.get(), rule.c_str(), nullptr);
        const std::string method = dbus_message_get_member(message);
        MessagePtr reply = send(message, error);
        if (!reply) return false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Queued messages are examined before any wait; those that are neither the awaited
            // Response nor the session's Closed are dropped.
            MessagePtr signal(dbus_connection_pop_message(bus.get()));
            if (signal) {
                const char* from = dbus_message_get_path(signal.get());
                if (dbus_message_is_signal(signal.get(), kRequest, "Response") && from &&
                    path == from) {
                    dbus_bus_remove_match(bus.get(), rule.c_str(), nullptr);
                    DBusMessageIter args;
                    dbus_message_iter_init(signal.get(), &args);
                    const uint32_t response = uintOf(&args);
                    dbus_message_iter_next(&args);
                    // Response 0 carries results; 1 is reported as the user's cancel, and any
                    // other value as a failure of the method.
                    if (response == 1) {
                        *error = kCancelled;
                        return false;
                    }
                    if (response != 0) {
                        *error = "the desktop portal could not set up the screen cast: " + method +
                                 " failed (response " + std::to_string(response) +
                                 "; the portal's log may tell why)";
                        return false;
                    }
                    onResults(&args);
                    return true;
                }
                if (dbus_message_is_signal(signal.get(), kSession, "Closed") && from &&
                    session == from) {
                    // Marked so that the destructor does not close a session that is already gone.
                    sessionClosed = true;
                    *error = "the desktop portal closed the screen-cast session during " + method;
                    return false;
                }
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The deadline is checked only when the queue is empty; with the 10 s kAnswerLimit the
            // message says 10 s.
            if (left.count() <= 0) {
                *error = "the desktop portal did not answer " + method + " within " +
                         std::to_string(limit.count() / 1000) + " s";
                return false;
            }
            // Waits at most 200 ms per round for bus traffic, so the deadline is checked again
            // often; false means the connection is gone.
            if (!dbus_connection_read_write(
                    bus.get(), static_cast<int>(std::min<long long>(left.count(), 200)))) {
                *error = "the session bus closed the connection";
                return false;
            }
        }
    }

    // Reads the portal's ScreenCast property `name` (a uint32) into *value.
    // False with *error set when the portal or its screen cast is missing.
    bool property(const char* name, uint32_t* value, std::string* error) const {
        // Properties.Get on the ScreenCast interface. A reply that is not a variant counts as no
        // screen cast, and a value that is not a uint32 reads as 0.
        MessagePtr get(dbus_message_new_method_call(kPortal, kPortalPath,
                                                    "org.freedesktop.DBus.Properties", "Get"));
        const char* interface = kScreenCast;
        dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID);
        MessagePtr reply = send(get.get(), error);
        if (!reply) return false;
        DBusMessageIter args, variant;
        dbus_message_iter_init(reply.get(), &args);
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) {
            *error = kNoScreenCast;
            return false;
        }
        dbus_message_iter_recurse(&args, &variant);
        *value = uintOf(&variant);
        return true;
    }
};

std::unique_ptr<ScreenCastPortal> ScreenCastPortal::open(const std::string& busAddress,
                                                         const Request& request,
                                                         std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    auto impl = std::make_unique<Impl>();
    Impl& d = *impl;
    Error e;
    // An empty address means the session bus, which libdbus finds through
    // $DBUS_SESSION_BUS_ADDRESS; the variable is checked here to give a clearer message.
    if (busAddress.empty()) {
        const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!env || !*env) {
            *error =
                "no session bus to reach the desktop portal: $DBUS_SESSION_BUS_ADDRESS is "
                "not set";
            return nullptr;
        }
        // A private connection, so closing it does not disturb other users of the shared session
        // connection.
        d.bus.reset(dbus_bus_get_private(DBUS_BUS_SESSION, e.get()));
    } else {
        d.bus.reset(dbus_connection_open_private(busAddress.c_str(), e.get()));
        // A connection opened by address must register with the bus before it has a unique name
        // and can call the portal.
        if (d.bus && !dbus_bus_register(d.bus.get(), e.get())) d.bus.reset();
    }
    if (!d.bus) {
        *error = "cannot connect to the session bus: " + e.text();
        return nullptr;
    }
    // dbus_bus_get_private would otherwise have the process exit when the bus goes away.
    dbus_connection_set_exit_on_disconnect(d.bus.get(), false);
    // Example: :1.42 becomes 1_42, the form that request paths use.
    std::string unique = dbus_bus_get_unique_name(d.bus.get());
    if (!unique.empty() && unique[0] == ':') unique.erase(0, 1);
    std::replace(unique.begin(), unique.end(), '.', '_');
    d.sender = unique;

    // What the portal's backend offers; none without a backend running.
    // Cursor modes came with version 2 of the interface.
    uint32_t sourceTypes = 0, cursorModes = 0, version = 0;
    // Fails early, with the message set by send or property, when there is no portal or no
    // ScreenCast interface. Below version 2, cursorModes stays 0, so no cursor_mode is sent.
    if (!d.property("version", &version, error) ||
        !d.property("AvailableSourceTypes", &sourceTypes, error) ||
        (version >= 2 && !d.property("AvailableCursorModes", &cursorModes, error)))
        return nullptr;
    if (!(sourceTypes & kSourceMonitor)) {
        *error =
            "the desktop portal's screen cast offers no monitor to record: its backend for this "
            "desktop (xdg-desktop-portal-wlr, -gnome or -kde) is not running";
        return nullptr;
    }

    // CreateSession
    {
        // The session path comes back in the Response results, not in the method's reply.
        MessagePtr m = d.call("CreateSession");
        const auto [token, path] = d.nextRequest();
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(m.get(), &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        DictWriter w(&dict);
        w.add("handle_token", token);
        w.add("session_handle_token", std::string("trevalo"));
        dbus_message_iter_close_container(&args, &dict);
        const bool ok = d.request(m.get(), path, kAnswerLimit, error, [&](DBusMessageIter* r) {
            forEachEntry(r, [&](const std::string& key, DBusMessageIter* v) {
                if (key == "session_handle") d.session = stringOf(v);
            });
        });
        if (!ok) return nullptr;
        if (d.session.empty()) {
            *error = "the desktop portal made no screen-cast session";
            return nullptr;
        }
        // The portal tells the session's end to its owner alone; the rule
        // also lets a broadcast one through.
        const std::string rule = "type='signal',interface='" + std::string(kSession) +
                                 "',member='Closed',path='" + d.session + "'";
        dbus_bus_add_match(d.bus.get(), rule.c_str(), nullptr);
    }

    // SelectSources
    {
        // The pointer is drawn only when it is asked for and the portal offers embedding.
        d.pointer = request.drawPointer && (cursorModes & kCursorEmbedded);
        MessagePtr m = d.call("SelectSources");
        const auto [token, path] = d.nextRequest();
        const char* session = d.session.c_str();
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(m.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &session);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        DictWriter w(&dict);
        w.add("handle_token", token);
        w.add("types", kSourceMonitor);
        w.add("multiple", false);
        // cursor_mode is sent only when the chosen mode is offered. Example: with modes 2 and no
        // pointer wanted, none is sent.
        if (cursorModes & (d.pointer ? kCursorEmbedded : kCursorHidden))
            w.add("cursor_mode", d.pointer ? kCursorEmbedded : kCursorHidden);
        // Restore tokens came with version 4 of the interface.
        if (version >= 4) {
            w.add("persist_mode", kPersistUntilRevoked);
            // With a token from an earlier session the portal may start without asking the user.
            if (!request.restoreToken.empty()) w.add("restore_token", request.restoreToken);
        }
        dbus_message_iter_close_container(&args, &dict);
        // Nothing in the results is needed; only success counts.
        if (!d.request(m.get(), path, kAnswerLimit, error, [](DBusMessageIter*) {})) return nullptr;
    }

    // Start: the user may have to choose in a dialog.
    {
        MessagePtr m = d.call("Start");
        const auto [token, path] = d.nextRequest();
        const char* session = d.session.c_str();
        // No parent window is given.
        const char* parent = "";
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(m.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &session);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        DictWriter(&dict).add("handle_token", token);
        dbus_message_iter_close_container(&args, &dict);
        bool streams = false;
        // The limit is request.chooseSeconds rather than kAnswerLimit, because the user may be
        // choosing in a dialog.
        const bool ok = d.request(
            m.get(), path, std::chrono::seconds(request.chooseSeconds), error,
            [&](DBusMessageIter* r) {
                forEachEntry(r, [&](const std::string& key, DBusMessageIter* v) {
                    if (key == "restore_token") d.restoreToken = stringOf(v);
                    if (key != "streams" || dbus_message_iter_get_arg_type(v) != DBUS_TYPE_ARRAY)
                        return;
                    DBusMessageIter list, stream;
                    dbus_message_iter_recurse(v, &list);
                    // Only the first stream is read; SelectSources asked for a single monitor.
                    if (dbus_message_iter_get_arg_type(&list) != DBUS_TYPE_STRUCT) return;
                    dbus_message_iter_recurse(&list, &stream);
                    // A stream is a node id followed by a properties dict; the size is a pair of
                    // int32 and stays 0 x 0 when it is missing.
                    d.node = uintOf(&stream);
                    streams = true;
                    dbus_message_iter_next(&stream);
                    forEachEntry(&stream, [&](const std::string& k, DBusMessageIter* p) {
                        if (k != "size" || dbus_message_iter_get_arg_type(p) != DBUS_TYPE_STRUCT)
                            return;
                        DBusMessageIter size;
                        dbus_message_iter_recurse(p, &size);
                        dbus_int32_t w = 0, h = 0;
                        if (dbus_message_iter_get_arg_type(&size) == DBUS_TYPE_INT32)
                            dbus_message_iter_get_basic(&size, &w);
                        dbus_message_iter_next(&size);
                        if (dbus_message_iter_get_arg_type(&size) == DBUS_TYPE_INT32)
                            dbus_message_iter_get_basic(&size, &h);
                        d.width = w;
                        d.height = h;
                    });
                });
            });
        if (!ok) return nullptr;
        // A success without streams would leave no node to connect to.
        if (!streams) {
            *error = "the desktop portal started the screen cast without a stream";
            return nullptr;
        }
    }

    // OpenPipeWireRemote
    {
        // Answered directly in the reply with a Unix fd; no request path is involved.
        MessagePtr m = d.call("OpenPipeWireRemote");
        const char* session = d.session.c_str();
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(m.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &session);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_close_container(&args, &dict);
        MessagePtr reply = d.send(m.get(), error);
        if (!reply) return nullptr;
        Error fdError;
        int fd = -1;
        // The descriptor returned is the caller's to close, which ~Impl does.
        if (!dbus_message_get_args(reply.get(), fdError.get(), DBUS_TYPE_UNIX_FD, &fd,
                                   DBUS_TYPE_INVALID)) {
            *error = "the desktop portal gave no PipeWire connection: " + fdError.text();
            return nullptr;
        }
        d.fd = fd;
    }
    // Width and height are 0 when the portal sent no size.
    logLine(kTag, "screen cast started: PipeWire node " + std::to_string(d.node) + ", " +
                      std::to_string(d.width) + " x " + std::to_string(d.height) +
                      (d.pointer ? ", pointer drawn" : "") +
                      (d.restoreToken.empty() ? "" : ", restorable"));
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(std::move(impl)));
}

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScreenCastPortal::~ScreenCastPortal() = default;

int ScreenCastPortal::pipeWireFd() const {
    return impl_->fd;
}

// The node of the first stream in Start's results.
uint32_t ScreenCastPortal::nodeId() const {
    return impl_->node;
}

// 0 when Start's results carried no size.
int ScreenCastPortal::width() const {
    return impl_->width;
}

int ScreenCastPortal::height() const {
    return impl_->height;
}

bool ScreenCastPortal::drawsPointer() const {
    return impl_->pointer;
}

// Empty unless Start's results held restore_token, which only version 4 is asked for.
const std::string& ScreenCastPortal::restoreToken() const {
    return impl_->restoreToken;
}

bool ScreenCastPortal::closed(std::chrono::milliseconds wait) {
    Impl& d = *impl_;
    // A closed session stays closed, so later calls return at once.
    if (d.sessionClosed) return true;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
        // Time left, never negative; with wait 0 each call makes a single non-blocking pass.
        const auto left =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now())
                                       .count());
        // A bus gone takes the session with it, but the stream may go on.
        const bool connected = dbus_connection_read_write(d.bus.get(), static_cast<int>(left));
        // Drains every queued message; only the session's Closed matters, and the rest are
        // dropped.
        while (MessagePtr m{dbus_connection_pop_message(d.bus.get())}) {
            const char* path = dbus_message_get_path(m.get());
            if (dbus_message_is_signal(m.get(), kSession, "Closed") && path && d.session == path)
                d.sessionClosed = true;
        }
        if (d.sessionClosed) {
            logLine(kTag, "the desktop portal closed the screen-cast session");
            return true;
        }
        // Returns false when the connection is gone or the wait has run out; otherwise another
        // round waits for the time that remains.
        if (!connected || left == 0) return false;
    }
}

}  // namespace trevalo::platform
