// A desktop portal for tests: owns org.freedesktop.portal.Desktop on the
// session bus of $DBUS_SESSION_BUS_ADDRESS and serves its ScreenCast
// interface as xdg-desktop-portal does (Request objects answered by their
// Response signal, Session objects with Close and Closed, the interface's
// properties), streaming a PipeWire node of the test's own. No dialog is
// shown: the options below say what the "user" chooses.
//
//   --log FILE            every call, one line each ("ready" once the name is owned)
//   --node N              the PipeWire node Start hands out
//   --size WxH            the stream's size Start tells (none without)
//   --cancel              the user cancels Start's dialog (response 1)
//   --restore-token T     the token Start gives for the next session
//   --expect-token T      Start fails (response 2) unless SelectSources brought T
//   --pipewire-socket P   what OpenPipeWireRemote connects to (default:
//                         $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR, /pipewire-0)
//   --cursor-modes N      AvailableCursorModes (default 3: hidden, embedded)
//   --interface-version N the interface's version (default 5; before 2 there
//                         are no cursor modes, before 4 no restore tokens)
//
// SIGUSR1 stops the sharing as a desktop does: every session is closed and
// its owner gets the Session.Closed signal. SIGTERM ends the program.
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kInvalidArgument = "org.freedesktop.portal.Error.InvalidArgument";
constexpr const char* kFailed = "org.freedesktop.portal.Error.Failed";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// SelectSources refuses a types value with any bit outside these, e.g. 4.
constexpr uint32_t kSourceTypes = 1 | 2;  // monitor, window

// Written only by the signal handlers and read by the main loop; volatile sig_atomic_t lets a
// handler's write be seen by the loop.
volatile std::sig_atomic_t stopSharing = 0;
volatile std::sig_atomic_t quit = 0;

// Filled by parse from the command line. Node 0, and width and height 0 (no size sent), unless
// they are given.
struct Options {
    std::string log;
    uint32_t node = 0;
    int width = 0;
    int height = 0;
    bool cancel = false;
    std::string restoreToken;
    std::string expectToken;
    // Tells start whether to compare tokens at all, whatever expectToken holds.
    bool expectsToken = false;
    std::string pipeWireSocket;
    uint32_t cursorModes = 1 | 2;
    uint32_t version = 5;
};

// Deleter for a private connection, which libdbus requires to be closed before its last reference
// is dropped.
struct ConnectionClose {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// One a{sv} value as the portal reads it: its D-Bus type and its content.
struct Value {
    // Only strings, object paths, 32-bit unsigned numbers and booleans keep their content. Other
    // types keep just their type, which is all optionTypeError needs.
    int type = DBUS_TYPE_INVALID;
    std::string text;
    uint32_t number = 0;
    bool flag = false;
};
using Dict = std::map<std::string, Value>;

// Reads the a{sv} at `it`; false when it is not one.
bool readDict(DBusMessageIter* it, Dict* dict) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(it) != DBUS_TYPE_DICT_ENTRY)
        return false;
    DBusMessageIter entries;
    dbus_message_iter_recurse(it, &entries);
    // Each entry is a string key followed by a variant. Assigning through the map keeps the last
    // of duplicate keys.
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        Value v;
        v.type = dbus_message_iter_get_arg_type(&variant);
        if (v.type == DBUS_TYPE_STRING || v.type == DBUS_TYPE_OBJECT_PATH) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&variant, &s);
            // The string is copied because the pointer belongs to the message.
            v.text = s;
        } else if (v.type == DBUS_TYPE_UINT32) {
            dbus_uint32_t n = 0;
            dbus_message_iter_get_basic(&variant, &n);
            v.number = n;
        } else if (v.type == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t b = false;
            dbus_message_iter_get_basic(&variant, &b);
            v.flag = b;
        }
        (*dict)[key] = v;
        dbus_message_iter_next(&entries);
    }
    return true;
}

// The option types the portal accepts; a known option of another type is
// refused, as xdg-desktop-portal does.
const char* optionTypeError(const Dict& options, const std::map<std::string, int>& types) {
    for (const auto& [key, value] : options) {
        const auto known = types.find(key);
        // Unknown keys pass. A known key with another type returns its name, which points into
        // `options` and lives as long as that map.
        if (known != types.end() && known->second != value.type) return key.c_str();
    }
    return nullptr;
}

// Tokens are path elements: letters, digits and underscores.
bool validToken(const std::string& token) {
    // E.g. "my_token1" passes, while "a-b" fails on the hyphen.
    if (token.empty()) return false;
    for (char c : token)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

void appendVariant(DBusMessageIter* entry, int type, const char* signature, const void* value) {
    DBusMessageIter variant;
    // Wraps one basic value in a variant of the given signature, e.g. DBUS_TYPE_UINT32 with "u".
    dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(entry, &variant);
}

void appendEntry(DBusMessageIter* dict, const char* key, int type, const char* signature,
                 const void* value) {
    DBusMessageIter entry;
    // Appends one {sv} entry to an a{sv} container that is already open.
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    appendVariant(&entry, type, signature, value);
    dbus_message_iter_close_container(dict, &entry);
}

struct Session {
    std::string owner;  // the unique name that made it
    enum class State { Init, Selected, Started } state = State::Init;
    std::string restoreTokenGiven;
    bool tokenGiven = false;
    uint32_t persistMode = 0;
};

class Portal {
  public:
    Portal(DBusConnection* bus, Options options) : bus_(bus), o_(std::move(options)) {}

    void log(const std::string& line) {
        if (FILE* f = std::fopen(o_.log.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    void handle(DBusMessage* m) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        // Only method calls are handled. Path and interface may be absent, so each becomes an
        // empty string rather than a null pointer.
        const std::string path = dbus_message_get_path(m) ? dbus_message_get_path(m) : "";
        const char* interface = dbus_message_get_interface(m);
        const std::string iface = interface ? interface : "";
        const std::string member = dbus_message_get_member(m);
        // Properties and ScreenCast calls are served only at kPath. Session.Close and
        // Request.Close are matched on any path, and the session's path decides which session
        // closes.
        if (path == kPath && iface == kProperties) return properties(m, member);
        if (path == kPath && iface == kScreenCast) {
            if (member == "CreateSession") return createSession(m);
            if (member == "SelectSources") return selectSources(m);
            if (member == "Start") return start(m);
            if (member == "OpenPipeWireRemote") return openPipeWireRemote(m);
        }
        if (iface == kSession && member == "Close") return closeSession(m, path);
        if (iface == kRequest && member == "Close")
            return reply(MessagePtr(dbus_message_new_method_return(m)));
        // Any other call gets UnknownMethod naming its interface, member and path.
        error(m, DBUS_ERROR_UNKNOWN_METHOD, "no method " + iface + "." + member + " at " + path);
    }

    // The desktop's "stop sharing": every session ends, its owner is told.
    void closeAll() {
        // Each session's Closed signal is addressed to its owner's unique name and carries an
        // empty a{sv}.
        for (const auto& [path, session] : sessions_) {
            MessagePtr s(dbus_message_new_signal(path.c_str(), kSession, "Closed"));
            dbus_message_set_destination(s.get(), session.owner.c_str());
            DBusMessageIter args, dict;
            dbus_message_iter_init_append(s.get(), &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
            dbus_message_iter_close_container(&args, &dict);
            dbus_connection_send(bus_, s.get(), nullptr);
            log("Closed " + path);
        }
        // All sessions are forgotten, so their later calls get AccessDenied.
        sessions_.clear();
        // Flushing sends the signals now rather than at the loop's next read_write.
        dbus_connection_flush(bus_);
    }

  private:
    void reply(MessagePtr r) {
        // A null message, as after a failed allocation, is dropped.
        if (r) dbus_connection_send(bus_, r.get(), nullptr);
    }

    void error(DBusMessage* m, const char* name, const std::string& text) {
        // Every error first adds a line "error Member: text" to the log.
        log("error " + std::string(dbus_message_get_member(m)) + ": " + text);
        reply(MessagePtr(dbus_message_new_error(m, name, text.c_str())));
    }

    static std::string senderElement(DBusMessage* m) {
        // A unique name like ":1.42" becomes "1_42" so that it can be a path element.
        std::string s = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
        if (!s.empty() && s[0] == ':') s.erase(0, 1);
        for (char& c : s)
            if (c == '.') c = '_';
        return s;
    }

    // The request object of a call: its path from the caller's handle_token.
    std::string requestPath(DBusMessage* m, const Dict& options) {
        const auto token = options.find("handle_token");
        // Without handle_token a counter gives t1, t2 and so on, e.g. kPath + "/request/1_42/t1".
        const std::string t =
            token != options.end() ? token->second.text : "t" + std::to_string(++tokens_);
        return std::string(kPath) + "/request/" + senderElement(m) + "/" + t;
    }

    // Replies with the request's handle, then answers on it.
    void respond(DBusMessage* m, const std::string& request, uint32_t response,
                 const std::function<void(DBusMessageIter*)>& results) {
        // The handle reply goes out before the Response signal, so the caller knows which request
        // the signal answers. A nonzero response sends an empty results dict.
        MessagePtr r(dbus_message_new_method_return(m));
        const char* handle = request.c_str();
        dbus_message_append_args(r.get(), DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
        reply(std::move(r));
        MessagePtr s(dbus_message_new_signal(request.c_str(), kRequest, "Response"));
        // The Response signal is addressed to the caller only.
        dbus_message_set_destination(s.get(), dbus_message_get_sender(m));
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(s.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        if (response == 0) results(&dict);
        dbus_message_iter_close_container(&args, &dict);
        dbus_connection_send(bus_, s.get(), nullptr);
    }

    // Reads (o session, ...a{sv} options) of a session's call; the session
    // when it exists and belongs to the caller, else nullptr with the
    // error sent.
    Session* sessionOf(DBusMessage* m, const char* signature, Dict* options, std::string* path) {
        // The signature is checked first. The session path is the first argument, and the options
        // are the first array after it, which skips Start's parent-window string.
        if (!dbus_message_has_signature(m, signature)) {
            error(m, DBUS_ERROR_INVALID_ARGS,
                  std::string("expected the signature ") + signature + ", got " +
                      dbus_message_get_signature(m));
            return nullptr;
        }
        DBusMessageIter args;
        dbus_message_iter_init(m, &args);
        const char* handle = nullptr;
        dbus_message_iter_get_basic(&args, &handle);
        *path = handle;
        while (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
            dbus_message_iter_next(&args);
        readDict(&args, options);
        const auto found = sessions_.find(*path);
        // A session made by another connection is treated as missing.
        if (found == sessions_.end() || found->second.owner != dbus_message_get_sender(m)) {
            error(m, kAccessDenied, "Invalid session");
            return nullptr;
        }
        return &found->second;
    }

    void properties(DBusMessage* m, const std::string& member) {
        // version is always listed, but AvailableCursorModes only from version 2. On an older
        // version, Get of it answers UnknownProperty.
        std::map<std::string, uint32_t> values = {{"AvailableSourceTypes", kSourceTypes},
                                                  {"version", o_.version}};
        if (o_.version >= 2) values["AvailableCursorModes"] = o_.cursorModes;
        const char* interface = nullptr;
        const char* name = nullptr;
        DBusError e;
        dbus_error_init(&e);
        // Get for any interface other than ScreenCast fails with UnknownInterface, even when the
        // property name matches.
        if (member == "Get" && dbus_message_get_args(m, &e, DBUS_TYPE_STRING, &interface,
                                                     DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            log("Get " + std::string(interface) + " " + name);
            const auto found = values.find(name);
            if (std::string(interface) != kScreenCast) {
                error(m, DBUS_ERROR_UNKNOWN_INTERFACE, std::string("no interface ") + interface);
            } else if (found == values.end()) {
                error(m, DBUS_ERROR_UNKNOWN_PROPERTY, std::string("no property ") + name);
            } else {
                MessagePtr r(dbus_message_new_method_return(m));
                DBusMessageIter args;
                dbus_message_iter_init_append(r.get(), &args);
                appendVariant(&args, DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING, &found->second);
                reply(std::move(r));
            }
        } else if (member == "GetAll" &&
                   dbus_message_get_args(m, &e, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
            // GetAll of another interface answers with an empty dict, not an error.
            log("GetAll " + std::string(interface));
            MessagePtr r(dbus_message_new_method_return(m));
            DBusMessageIter args, dict;
            dbus_message_iter_init_append(r.get(), &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
            if (std::string(interface) == kScreenCast)
                for (const auto& [key, value] : values)
                    appendEntry(&dict, key.c_str(), DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING,
                                &value);
            dbus_message_iter_close_container(&args, &dict);
            reply(std::move(r));
        } else {
            // Wrong arguments report libdbus's own message; other members report "unknown call".
            error(m, DBUS_ERROR_INVALID_ARGS, e.message ? e.message : "unknown call " + member);
        }
        dbus_error_free(&e);
    }

    void createSession(DBusMessage* m) {
        Dict options;
        DBusMessageIter args;
        // The options dict must be the only argument.
        if (!dbus_message_has_signature(m, "a{sv}") || !dbus_message_iter_init(m, &args) ||
            !readDict(&args, &options)) {
            error(m, DBUS_ERROR_INVALID_ARGS, "expected the signature a{sv}");
            return;
        }
        // Types are checked before token syntax, so a numeric handle_token reports its type and
        // not an invalid token.
        if (const char* bad = optionTypeError(
                options,
                {{"handle_token", DBUS_TYPE_STRING}, {"session_handle_token", DBUS_TYPE_STRING}})) {
            error(m, kInvalidArgument, std::string("invalid type for the option ") + bad);
            return;
        }
        for (const char* key : {"handle_token", "session_handle_token"}) {
            const auto t = options.find(key);
            if (t != options.end() && !validToken(t->second.text)) {
                error(m, kInvalidArgument, std::string("invalid token in ") + key);
                return;
            }
        }
        // The request path is taken before the session path. Without either token, t1 goes to the
        // request and t2 to the session.
        const std::string request = requestPath(m, options);
        const auto t = options.find("session_handle_token");
        const std::string path =
            std::string(kPath) + "/session/" + senderElement(m) + "/" +
            (t != options.end() ? t->second.text : "t" + std::to_string(++tokens_));
        // A session path already in use, e.g. the same session_handle_token twice from one
        // connection, fails rather than replacing the session.
        if (sessions_.count(path)) {
            error(m, kFailed, "a session " + path + " exists already");
            return;
        }
        // Only the owner is set here; the session starts in Init with no token and persist mode 0.
        sessions_[path].owner = dbus_message_get_sender(m);
        log("CreateSession " + path);
        // The results carry session_handle as a string entry.
        respond(m, request, 0, [&](DBusMessageIter* dict) {
            const char* handle = path.c_str();
            appendEntry(dict, "session_handle", DBUS_TYPE_STRING, DBUS_TYPE_STRING_AS_STRING,
                        &handle);
        });
    }

    void selectSources(DBusMessage* m) {
        Dict options;
        std::string path;
        Session* session = sessionOf(m, "oa{sv}", &options, &path);
        if (!session) return;
        // Which options are known depends on the interface version: cursor_mode from 2,
        // persist_mode and restore_token from 4.
        std::map<std::string, int> types = {{"handle_token", DBUS_TYPE_STRING},
                                            {"types", DBUS_TYPE_UINT32},
                                            {"multiple", DBUS_TYPE_BOOLEAN}};
        if (o_.version >= 2) types["cursor_mode"] = DBUS_TYPE_UINT32;
        if (o_.version >= 4) {
            types["persist_mode"] = DBUS_TYPE_UINT32;
            types["restore_token"] = DBUS_TYPE_STRING;
        }
        // Options of later versions are not known, and left out.
        for (auto it = options.begin(); it != options.end();)
            it = types.count(it->first) ? std::next(it) : options.erase(it);
        // After unknown options are dropped, a known option of the wrong type still fails, e.g.
        // types sent as a string.
        if (const char* bad = optionTypeError(options, types)) {
            error(m, kInvalidArgument, std::string("invalid type for the option ") + bad);
            return;
        }
        // Sources can be selected once per session; a second call fails.
        if (session->state != Session::State::Init) {
            error(m, kFailed, "sources already selected");
            return;
        }
        const auto opt = [&](const char* key) {
            const auto f = options.find(key);
            return f != options.end() ? &f->second : nullptr;
        };
        const Value* sourceTypes = opt("types");
        // Any bit outside kSourceTypes fails, e.g. types 4; types 0 passes.
        if (sourceTypes && (sourceTypes->number & ~kSourceTypes)) {
            error(m, kInvalidArgument, "unsupported source types");
            return;
        }
        const Value* cursor = opt("cursor_mode");
        // The mode must be exactly one bit and offered in cursorModes. With the default 3, modes 1
        // and 2 pass, 3 fails on the bit count and 4 on the mask.
        if (cursor &&
            ((cursor->number & ~o_.cursorModes) != 0 || __builtin_popcount(cursor->number) != 1)) {
            error(m, kInvalidArgument, "unsupported cursor mode");
            return;
        }
        const Value* persist = opt("persist_mode");
        // Persist modes 0 to 2 are accepted.
        if (persist && persist->number > 2) {
            error(m, kInvalidArgument, "invalid persist mode");
            return;
        }
        // An absent persist_mode means 0, so start then sends neither persist_mode nor
        // restore_token.
        session->persistMode = persist ? persist->number : 0;
        // tokenGiven tells a sent token apart from no token at all.
        if (const Value* token = opt("restore_token")) {
            session->restoreTokenGiven = token->text;
            session->tokenGiven = true;
        }
        session->state = Session::State::Selected;
        // Each absent option appears as "-" in the log line.
        std::string line =
            "SelectSources types=" + (sourceTypes ? std::to_string(sourceTypes->number) : "-") +
            " multiple=" + (opt("multiple") ? (opt("multiple")->flag ? "true" : "false") : "-") +
            " cursor_mode=" + (cursor ? std::to_string(cursor->number) : "-") +
            " persist_mode=" + (persist ? std::to_string(persist->number) : "-") +
            " restore_token=" + (session->tokenGiven ? session->restoreTokenGiven : "-");
        log(line);
        // This request's path comes from its own handle_token or a new counter value.
        respond(m, requestPath(m, options), 0, [](DBusMessageIter*) {});
    }

    void start(DBusMessage* m) {
        Dict options;
        std::string path;
        Session* session = sessionOf(m, "osa{sv}", &options, &path);
        if (!session) return;
        // handle_token is Start's only option with a checked type; the parent-window string is not
        // looked at.
        if (const char* bad = optionTypeError(options, {{"handle_token", DBUS_TYPE_STRING}})) {
            error(m, kInvalidArgument, std::string("invalid type for the option ") + bad);
            return;
        }
        // Start needs SelectSources first, and a started session cannot be started again.
        if (session->state != Session::State::Selected) {
            error(m, kFailed, "Invalid state");
            return;
        }
        const std::string request = requestPath(m, options);
        // Cancelling and refusing both drop the session, so later calls on it get AccessDenied.
        // The caller learns of it only from response 1 or 2.
        if (o_.cancel) {
            log("Start cancelled");
            sessions_.erase(path);
            respond(m, request, 1, [](DBusMessageIter*) {});
            return;
        }
        // With --expect-token, a missing token fails just like a different one.
        if (o_.expectsToken &&
            (!session->tokenGiven || session->restoreTokenGiven != o_.expectToken)) {
            log("Start refused: restore token \"" + session->restoreTokenGiven + "\", expected \"" +
                o_.expectToken + "\"");
            sessions_.erase(path);
            respond(m, request, 2, [](DBusMessageIter*) {});
            return;
        }
        // Only a successful Start moves the session to Started, which OpenPipeWireRemote requires.
        session->state = Session::State::Started;
        log("Start node=" + std::to_string(o_.node));
        respond(m, request, 0, [&](DBusMessageIter* dict) {
            // streams: a(ua{sv})
            DBusMessageIter entry, variant, list, stream, props;
            // The results hold one stream: the configured node, source_type 1 and, when both
            // dimensions are positive, the size as (ii).
            const char* key = "streams";
            dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(ua{sv})", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(ua{sv})", &list);
            dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &stream);
            dbus_message_iter_append_basic(&stream, DBUS_TYPE_UINT32, &o_.node);
            dbus_message_iter_open_container(&stream, DBUS_TYPE_ARRAY, "{sv}", &props);
            const uint32_t monitor = 1;
            appendEntry(&props, "source_type", DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING,
                        &monitor);
            if (o_.width > 0 && o_.height > 0) {
                DBusMessageIter sizeEntry, sizeVariant, size;
                const char* sizeKey = "size";
                dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &sizeEntry);
                dbus_message_iter_append_basic(&sizeEntry, DBUS_TYPE_STRING, &sizeKey);
                dbus_message_iter_open_container(&sizeEntry, DBUS_TYPE_VARIANT, "(ii)",
                                                 &sizeVariant);
                dbus_message_iter_open_container(&sizeVariant, DBUS_TYPE_STRUCT, nullptr, &size);
                const dbus_int32_t w = o_.width, h = o_.height;
                dbus_message_iter_append_basic(&size, DBUS_TYPE_INT32, &w);
                dbus_message_iter_append_basic(&size, DBUS_TYPE_INT32, &h);
                dbus_message_iter_close_container(&sizeVariant, &size);
                dbus_message_iter_close_container(&sizeEntry, &sizeVariant);
                dbus_message_iter_close_container(&props, &sizeEntry);
            }
            dbus_message_iter_close_container(&stream, &props);
            dbus_message_iter_close_container(&list, &stream);
            dbus_message_iter_close_container(&variant, &list);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(dict, &entry);
            // persist_mode is echoed only from version 4 and only when the session asked for a
            // nonzero mode. A restore token is added only when one was configured.
            if (o_.version >= 4 && session->persistMode != 0) {
                appendEntry(dict, "persist_mode", DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING,
                            &session->persistMode);
                if (!o_.restoreToken.empty()) {
                    const char* token = o_.restoreToken.c_str();
                    appendEntry(dict, "restore_token", DBUS_TYPE_STRING, DBUS_TYPE_STRING_AS_STRING,
                                &token);
                }
            }
        });
    }

    void openPipeWireRemote(DBusMessage* m) {
        Dict options;
        std::string path;
        Session* session = sessionOf(m, "oa{sv}", &options, &path);
        if (!session) return;
        // Only a started session can open the remote.
        if (session->state != Session::State::Started) {
            error(m, kFailed, "Invalid state");
            return;
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Longer paths are cut to fit sun_path. The zeroed address and the byte kept free leave
        // the path nul-terminated.
        std::strncpy(address.sun_path, o_.pipeWireSocket.c_str(), sizeof address.sun_path - 1);
        // Connecting here makes an unreachable socket an error of this call; on success the
        // connected socket is sent as a Unix file descriptor.
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int code = errno;
            if (fd >= 0) close(fd);
            error(
                m, kFailed,
                "cannot connect to PipeWire at " + o_.pipeWireSocket + ": " + std::strerror(code));
            return;
        }
        log("OpenPipeWireRemote");
        MessagePtr r(dbus_message_new_method_return(m));
        dbus_message_append_args(r.get(), DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID);
        reply(std::move(r));
        close(fd);  // the message holds its own copy
    }

    void closeSession(DBusMessage* m, const std::string& path) {
        const auto found = sessions_.find(path);
        // Only the owner can close a session. Closing this way sends no Closed signal; only
        // closeAll sends that.
        if (found == sessions_.end() || found->second.owner != dbus_message_get_sender(m)) {
            error(m, kAccessDenied, "Invalid session");
            return;
        }
        sessions_.erase(found);
        log("Close " + path);
        reply(MessagePtr(dbus_message_new_method_return(m)));
    }

    DBusConnection* bus_;
    Options o_;
    std::map<std::string, Session> sessions_;
    // Counter for generated request and session tokens. Both share it, so a t-number is never used
    // twice in a run.
    unsigned tokens_ = 0;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // --cancel is the only option without a value, so any other option given as the last
        // argument fails parsing.
        const bool more = i + 1 < argc;
        if (a == "--cancel") {
            o->cancel = true;
        } else if (!more) {
            return false;
        } else if (a == "--log") {
            o->log = argv[++i];
        } else if (a == "--node") {
            // strtoul yields 0 for text that is not a number.
            o->node = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--size") {
            // E.g. "1280x720" sets width 1280 and height 720; text that does not yield two numbers
            // fails.
            if (std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2) return false;
        } else if (a == "--restore-token") {
            o->restoreToken = argv[++i];
        } else if (a == "--expect-token") {
            o->expectToken = argv[++i];
            o->expectsToken = true;
        } else if (a == "--pipewire-socket") {
            o->pipeWireSocket = argv[++i];
        } else if (a == "--cursor-modes") {
            o->cursorModes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--interface-version") {
            o->version = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    // A socket path is derived only when none was given. PIPEWIRE_RUNTIME_DIR wins over
    // XDG_RUNTIME_DIR, and an empty variable counts as unset; with neither set, the path stays
    // empty.
    if (o->pipeWireSocket.empty()) {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
        if (dir && *dir) o->pipeWireSocket = std::string(dir) + "/pipewire-0";
    }
    // --log is the only required option.
    return !o->log.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: trevalo-test-portal --log FILE [--node N] [--size WxH] "
                     "[--cancel] [--restore-token T] [--expect-token T] "
                     "[--pipewire-socket PATH] [--cursor-modes N] [--interface-version N]\n");
        return 2;
    }
    // The handlers only set flags; all D-Bus work stays in the main loop.
    struct sigaction action {};
    action.sa_handler = [](int) { stopSharing = 1; };
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = [](int) { quit = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    DBusError e;
    dbus_error_init(&e);
    std::unique_ptr<DBusConnection, ConnectionClose> bus(
        dbus_bus_get_private(DBUS_BUS_SESSION, &e));
    if (!bus) {
        std::fprintf(stderr, "trevalo-test-portal: no session bus: %s\n", e.message);
        return 1;
    }
    // Without this, libdbus would exit the process on a lost bus. Here read_write returning false
    // ends the loop instead.
    dbus_connection_set_exit_on_disconnect(bus.get(), false);
    // DO_NOT_QUEUE makes a name that is already taken fail at once instead of waiting in line.
    if (dbus_bus_request_name(bus.get(), kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "trevalo-test-portal: cannot own %s: %s\n", kName,
                     e.message ? e.message : "taken");
        return 1;
    }
    Portal portal(bus.get(), options);
    // "ready" is written only after the name is owned, so a test can wait for this line.
    portal.log("ready");
    while (!quit) {
        // SIGUSR1 is acted on once per loop turn, within about 100 ms, before the next read.
        if (stopSharing) {
            stopSharing = 0;
            portal.closeAll();
        }
        // Waiting at most 100 ms lets the loop recheck both flags; each turn then handles every
        // queued message.
        if (!dbus_connection_read_write(bus.get(), 100)) break;
        while (MessagePtr m{dbus_connection_pop_message(bus.get())}) portal.handle(m.get());
    }
    dbus_error_free(&e);
    return 0;
}
