/*
 * Turns hotkey text into a chord and holds it as passive key grabs on an X root window. parse
 * splits the text on "+", maps the leading words to modifier bits and the last to a keysym. grab
 * connects, reads the keyboard map through KeyboardMap to find each keycode that types the keysym
 * and the modifier bits Alt, Super and Num Lock sit on, then grabs every keycode with every lock
 * variant of the mask. Impl owns the connection, a wake-up pipe and the thread that reports
 * presses; destroying it wakes and joins the thread, then releases the grabs.
 */
#include "GlobalHotkey.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Log.h"
#include "ThreadName.h"
#include "XcbHandles.h"

namespace trevalo::platform {
namespace {

constexpr const char* kTag = "GlobalHotkey";

// X protocol error code of a grab another client already holds.
constexpr uint8_t kBadAccess = 10;

// Keysyms of the keys named below and of the modifier keys.
constexpr uint32_t kKeysymF1 = 0xffbe;
constexpr uint32_t kKeysymAltL = 0xffe9, kKeysymAltR = 0xffea;
constexpr uint32_t kKeysymMetaL = 0xffe7, kKeysymMetaR = 0xffe8;
constexpr uint32_t kKeysymSuperL = 0xffeb, kKeysymSuperR = 0xffec;
constexpr uint32_t kKeysymNumLock = 0xff7f;

struct NamedKey {
    const char* name;
    uint32_t keysym;
    bool alone;  // may be a hotkey without Ctrl, Alt or Super
};

// Names are matched after lowering, so "PageUp" and "pageup" are the same; only print, pause and
// scrolllock may stand without Ctrl, Alt or Super.
constexpr NamedKey kNamedKeys[] = {
    {"space", 0x0020, false},     {"return", 0xff0d, false}, {"enter", 0xff0d, false},
    {"escape", 0xff1b, false},    {"esc", 0xff1b, false},    {"tab", 0xff09, false},
    {"backspace", 0xff08, false}, {"delete", 0xffff, false}, {"del", 0xffff, false},
    {"insert", 0xff63, false},    {"ins", 0xff63, false},    {"home", 0xff50, false},
    {"end", 0xff57, false},       {"pageup", 0xff55, false}, {"pagedown", 0xff56, false},
    {"left", 0xff51, false},      {"up", 0xff52, false},     {"right", 0xff53, false},
    {"down", 0xff54, false},      {"print", 0xff61, true},   {"pause", 0xff13, true},
    {"scrolllock", 0xff14, true},
};

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    // Only spaces and tabs are trimmed; an all-blank part becomes empty, which parse reports as a
    // missing key or an unknown modifier.
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The keysym of a key's name and whether it may go without a modifier.
std::optional<std::pair<uint32_t, bool>> keyOfName(const std::string& name) {
    const std::string key = lower(name);
    // A single letter or digit is its own keysym in lower case and always needs a modifier.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return std::make_pair(static_cast<uint32_t>(static_cast<unsigned char>(key[0])), false);
    // F1 to F24 map to consecutive keysyms from F1's: "f9" gives kKeysymF1 + 8, while "f0" and
    // "f25" fall through to the named keys and end as nullopt.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = std::atoi(key.c_str() + 1);
        if (n >= 1 && n <= 24)
            return std::make_pair(kKeysymF1 + static_cast<uint32_t>(n - 1), true);
    }
    for (const NamedKey& k : kNamedKeys) {
        if (key == k.name) return std::make_pair(k.keysym, k.alone);
    }
    return std::nullopt;
}

// Meta counts as Alt and Win as Super.
std::optional<unsigned> modifierOfName(const std::string& name) {
    const std::string m = lower(name);
    if (m == "ctrl" || m == "control") return GlobalHotkey::kControl;
    if (m == "alt" || m == "meta") return GlobalHotkey::kAlt;
    if (m == "shift") return GlobalHotkey::kShift;
    if (m == "super" || m == "win") return GlobalHotkey::kSuper;
    return std::nullopt;
}

class UniqueFd {
  public:
    UniqueFd() = default;
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes any descriptor already held before taking the new one.
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// The core keyboard map: keysyms by keycode, and which keys each of the
// eight modifiers holds.
class KeyboardMap {
  public:
    // Both maps come from blocking round trips; false when either reply is missing.
    bool read(xcb_connection_t* conn) {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        min_ = setup->min_keycode;
        // The keycode range fits the request's 8-bit count: keycodes 8 to 255 ask for 248 rows.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XcbPtr<xcb_get_keyboard_mapping_reply_t> keys(xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr));
        XcbPtr<xcb_get_modifier_mapping_reply_t> mods(
            xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
        if (!keys || !mods) return false;
        // syms_ holds perKey_ keysyms for each keycode, row after row starting at min_.
        perKey_ = keys->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
        syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));
        // modifierKeys_ holds perModifier_ keycodes for each of the eight modifiers in the X
        // order, Shift first, so row mod matches mask bit 1 << mod.
        perModifier_ = mods->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
        modifierKeys_.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(mods.get()));
        return true;
    }

    // The keys that give `keysym` (either case of a letter) without AltGr.
    std::vector<xcb_keycode_t> keycodesOf(uint32_t keysym) const {
        std::vector<xcb_keycode_t> codes;
        // Both cases of a letter are matched, since the map may list the upper-case keysym: for
        // 'r' both 0x72 and 0x52 count.
        const uint32_t upper = keysym >= 'a' && keysym <= 'z' ? keysym - 0x20 : keysym;
        // perKey_ > 0 keeps the step from never advancing on an empty map.
        for (size_t i = 0; perKey_ > 0 && i < syms_.size(); i += perKey_) {
            for (size_t col = 0; col < std::min<size_t>(perKey_, 2); ++col) {
                if (syms_[i + col] == keysym || syms_[i + col] == upper) {
                    // The row index turns back into a keycode: row 30 with min_ 8 is keycode 38.
                    codes.push_back(static_cast<xcb_keycode_t>(min_ + i / perKey_));
                    break;
                }
            }
        }
        return codes;
    }

    // The mask of the modifier (Mod1..Mod5) that holds one of `keysyms`; 0
    // when none does.
    uint16_t maskOf(std::initializer_list<uint32_t> keysyms) const {
        // Scans all eight modifier rows in order and returns the single bit of the first whose
        // keys carry one of the keysyms.
        for (size_t mod = 0; mod < 8; ++mod) {
            for (size_t k = 0; k < perModifier_; ++k) {
                const xcb_keycode_t code = modifierKeys_[mod * perModifier_ + k];
                // Zero marks an unused slot of the modifier map.
                if (code == 0 || code < min_) continue;
                const size_t at = static_cast<size_t>(code - min_) * perKey_;
                // Every column of the key is checked, and the bound on syms_ keeps a keycode
                // outside the keyboard map from reading past it.
                for (size_t col = 0; col < perKey_ && at + col < syms_.size(); ++col) {
                    if (std::find(keysyms.begin(), keysyms.end(), syms_[at + col]) != keysyms.end())
                        return static_cast<uint16_t>(1u << mod);
                }
            }
        }
        return 0;
    }

  private:
    xcb_keycode_t min_ = 0;
    size_t perKey_ = 0;
    std::vector<xcb_keysym_t> syms_;
    size_t perModifier_ = 0;
    std::vector<xcb_keycode_t> modifierKeys_;
};

}  // namespace

// Owned by GlobalHotkey; the hotkey thread holds a raw pointer to it, which stays valid because
// the destructor joins the thread before any member goes.
struct GlobalHotkey::Impl {
    // Set before the thread starts; used by the hotkey thread while it runs,
    // and by the destructor after the join.
    ConnectionPtr conn;
    xcb_window_t root = 0;
    std::vector<xcb_keycode_t> keycodes;
    std::vector<uint16_t> masks;  // the chord's modifiers with each lock state
    std::function<void()> onPress;
    std::string text;
    std::string display;
    // The wake-up pipe: written by the destructor, polled by the hotkey thread.
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    std::thread thread;  // started by grab, joined by the destructor

    ~Impl() {
        // Only a started thread is woken: one byte on the pipe makes its poll return, the write
        // retried when a signal interrupts it.
        if (thread.joinable()) {
            const char byte = 1;
            while (write(wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
            }
            thread.join();
        }
        // Runs after the join, and also when grab failed part way, since impl is dropped there.
        ungrab();
    }

    void ungrab() {
        // Nothing is sent on a missing or broken connection.
        if (!conn || xcb_connection_has_error(conn.get())) return;
        for (xcb_keycode_t key : keycodes) {
            for (uint16_t mask : masks) xcb_ungrab_key(conn.get(), key, root, mask);
        }
        // A round trip: the key is free for other programs once this returns.
        XcbPtr<xcb_get_input_focus_reply_t> done(
            xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    }

    // The hotkey thread.
    void run() noexcept {
        setThreadName("hotkey");
        xcb_connection_t* c = conn.get();
        // Waits on both the X connection and the wake-up pipe, so the destructor can end the wait.
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        // Auto-repeat sends a release and a press with the same time.
        xcb_keycode_t releasedKey = 0;
        xcb_timestamp_t releasedAt = 0;
        for (;;) {
            // Events xcb has already buffered are drained before sleeping, because poll() on the
            // socket would not report them.
            while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                // The top bit only marks an event sent by another client, so it is masked off.
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_KEY_RELEASE) {
                    const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event.get());
                    releasedKey = release->detail;
                    releasedAt = release->time;
                } else if (type == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
                    // A press counts as auto-repeat only when the same key was just released at
                    // the same server time; a real release and press differ in time.
                    const bool repeat = press->detail == releasedKey && press->time == releasedAt;
                    if (!repeat) pressed();
                }
            }
            if (xcb_connection_has_error(c)) {
                logLine(kTag, "the connection to the X display \"" + display +
                                  "\" was lost: the hotkey " + text + " is off");
                return;
            }
            fds[0].revents = fds[1].revents = 0;
            // An interrupted poll just loops; any other failure ends the thread with a log line,
            // and the grabs stay until the destructor.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                logLine(kTag, std::string("the hotkey stopped: ") + std::strerror(errno));
                return;
            }
            // Any event on the pipe, data or hang-up, ends the thread.
            if (fds[1].revents != 0) return;
        }
    }

    // Exceptions from onPress are logged and swallowed so none leaves the noexcept thread
    // function, which would terminate the process.
    void pressed() noexcept {
        try {
            onPress();
        } catch (const std::exception& e) {
            logLine(kTag, "the action of the hotkey " + text + " failed: " + e.what());
        } catch (...) {
            logLine(kTag, "the action of the hotkey " + text + " failed");
        }
    }
};

std::optional<GlobalHotkey::Chord> GlobalHotkey::parse(const std::string& text,
                                                       std::string* error) {
    // A null error pointer is allowed; messages then go to a local string.
    std::string ignored;
    if (!error) error = &ignored;
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits on every "+": "Ctrl+Alt+R" gives three parts, "Ctrl+" gives "Ctrl" and an empty last
    // part, and empty text gives one empty part.
    for (;;) {
        const size_t plus = text.find('+', start);
        // With plus at npos, substr takes the rest of the text.
        parts.push_back(trimmed(text.substr(start, plus - start)));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    const std::string quoted = "the hotkey \"" + text + "\"";
    if (parts.back().empty()) {
        *error = quoted + " names no key" + (parts.size() > 1 ? " after its last \"+\"" : "");
        return std::nullopt;
    }
    Chord chord;
    // Every part but the last must be a modifier; a repeated one, as in "Ctrl+Ctrl+R", just sets
    // the same bit again.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<unsigned> modifier = modifierOfName(parts[i]);
        if (!modifier) {
            *error = "\"" + parts[i] + "\" in " + quoted +
                     " is not a modifier: use Ctrl, Alt, Shift or Super, joined by \"+\"";
            return std::nullopt;
        }
        chord.modifiers |= *modifier;
    }
    const auto key = keyOfName(parts.back());
    if (!key) {
        *error = "\"" + parts.back() + "\" in " + quoted +
                 " is not a key: use a letter, a digit, F1-F24 or a key such as Space, Home "
                 "or Print";
        return std::nullopt;
    }
    // A plain letter grabbed from every window could not be typed any more.
    if (!key->second && (chord.modifiers & (kControl | kAlt | kSuper)) == 0) {
        *error = quoted + " needs Ctrl, Alt or Super, or typing \"" + parts.back() +
                 "\" would start a recording";
        return std::nullopt;
    }
    chord.keysym = key->first;
    return chord;
}

std::unique_ptr<GlobalHotkey> GlobalHotkey::grab(const std::string& display,
                                                 const std::string& text,
                                                 std::function<void()> onPress,
                                                 std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // parse sets *error itself when the text is no chord.
    const std::optional<Chord> chord = parse(text, error);
    if (!chord) return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->text = text;
    const char* env = std::getenv("DISPLAY");
    // An explicit display wins over $DISPLAY; empty here means neither is set.
    impl->display = !display.empty() ? display : (env ? env : "");
    if (impl->display.empty()) {
        *error = "no X display ($DISPLAY is not set): the hotkey " + text + " is off";
        return nullptr;
    }
    int screenNumber = 0;
    // The connection goes into impl before the error check, so each early return below closes it
    // with impl.
    impl->conn.reset(connectDisplay(impl->display.c_str(), &screenNumber));
    xcb_connection_t* conn = impl->conn.get();
    if (xcb_connection_has_error(conn)) {
        *error = "cannot connect to the X display \"" + impl->display + "\": the hotkey " + text +
                 " is off";
        return nullptr;
    }
    int index = 0;
    // Walks the screens to the one numbered screenNumber; a number past the last leaves root at 0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem;
         xcb_screen_next(&it), ++index) {
        if (index == screenNumber) impl->root = it.data->root;
    }
    if (impl->root == 0) {
        *error = "the X display \"" + impl->display + "\" has no such screen: the hotkey " + text +
                 " is off";
        return nullptr;
    }

    KeyboardMap map;
    if (!map.read(conn)) {
        *error = "cannot read the keyboard of the X display \"" + impl->display +
                 "\": the hotkey " + text + " is off";
        return nullptr;
    }
    // Every keycode that gives the keysym is grabbed, so a keysym found on two keys answers on
    // both.
    impl->keycodes = map.keycodesOf(chord->keysym);
    if (impl->keycodes.empty()) {
        *error = "the keyboard of the X display \"" + impl->display + "\" has no key for " + text +
                 ": the hotkey is off";
        return nullptr;
    }
    // Alt and Super use whichever modifier the map gives their keys, falling back to Mod1 and Mod4
    // when none holds them.
    uint16_t alt = map.maskOf({kKeysymAltL, kKeysymAltR, kKeysymMetaL, kKeysymMetaR});
    uint16_t super = map.maskOf({kKeysymSuperL, kKeysymSuperR});
    // Stays 0 when no modifier holds Num Lock.
    const uint16_t numLock = map.maskOf({kKeysymNumLock});
    if (alt == 0) alt = XCB_MOD_MASK_1;
    if (super == 0) super = XCB_MOD_MASK_4;
    uint16_t mods = 0;
    if (chord->modifiers & kShift) mods |= XCB_MOD_MASK_SHIFT;
    if (chord->modifiers & kControl) mods |= XCB_MOD_MASK_CONTROL;
    if (chord->modifiers & kAlt) mods |= alt;
    if (chord->modifiers & kSuper) mods |= super;
    // A passive grab matches the exact modifier state, so each combination of Caps Lock and Num
    // Lock is grabbed too; duplicates are dropped, so with numLock 0 the four masks shrink to mods
    // and mods | Lock.
    for (uint16_t locks : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, numLock,
                           static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)}) {
        const uint16_t mask = mods | locks;
        if (std::find(impl->masks.begin(), impl->masks.end(), mask) == impl->masks.end())
            impl->masks.push_back(mask);
    }

    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t key : impl->keycodes) {
        for (uint16_t mask : impl->masks) {
            // Checked requests, so each failure comes back to the cookie loop below instead of the
            // event queue.
            cookies.push_back(xcb_grab_key_checked(conn, 1, impl->root, mask, key,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    uint8_t failure = 0;
    // Every cookie is checked, even after an error, so no reply is left pending; only the first
    // error code is kept for the message.
    for (xcb_void_cookie_t cookie : cookies) {
        XcbPtr<xcb_generic_error_t> e(xcb_request_check(conn, cookie));
        if (e && failure == 0) failure = e->error_code;
    }
    if (failure != 0 || xcb_connection_has_error(conn)) {
        // Impl's end releases the variants that were given.
        *error = failure == kBadAccess
                     ? "the hotkey " + text +
                           " is already taken by another program on the X display \"" +
                           impl->display + "\""
                     : "the X display \"" + impl->display + "\" refused the hotkey " + text +
                           " (X error " + std::to_string(failure) + ")";
        return nullptr;
    }

    int fds[2];
    // Non-blocking and close-on-exec; the thread polls the read end and only the destructor writes
    // the other.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make the hotkey's wake-up pipe: ") + std::strerror(errno);
        return nullptr;  // Impl ungrabs
    }
    impl->wakeRead.reset(fds[0]);
    impl->wakeWrite.reset(fds[1]);
    impl->onPress = std::move(onPress);
    // The thread gets the raw Impl pointer; impl keeps owning it and moves into the GlobalHotkey
    // only once the thread has started.
    Impl* raw = impl.get();
    try {
        // If the thread cannot start, impl is destroyed with thread not joinable, which skips the
        // wake-up and only ungrabs.
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        *error = std::string("cannot start the hotkey's thread: ") + e.what();
        return nullptr;
    }
    logLine(kTag, text + " grabbed on the X display \"" + impl->display + "\"");
    return std::unique_ptr<GlobalHotkey>(new GlobalHotkey(std::move(impl)));
}

GlobalHotkey::GlobalHotkey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, so unique_ptr can destroy it; that runs ~Impl.
GlobalHotkey::~GlobalHotkey() = default;

}  // namespace trevalo::platform
