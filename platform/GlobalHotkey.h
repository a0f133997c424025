// A key combination that works in every window of an X display: a passive
// grab of the key with its modifiers on the root window, also with Caps Lock
// and Num Lock on, so it works whatever their state. Presses arrive on a
// thread of the hotkey's own ("hotkey") that sleeps in poll() on the X
// connection and a wake-up pipe; the grab ends with the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trevalo::platform {

class GlobalHotkey {
  public:
    // The modifiers of a chord, as they are named in its text.
    enum Modifier : unsigned {
        kShift = 1u << 0,
        kControl = 1u << 1,
        kAlt = 1u << 2,
        kSuper = 1u << 3,
    };

    // A key (an X keysym; letters in lower case) and the modifiers held
    // with it.
    struct Chord {
        uint32_t keysym = 0;
        unsigned modifiers = 0;
        bool operator==(const Chord&) const = default;
    };

    // Parses text like "Ctrl+Alt+R" or "ctrl+shift+F9": modifiers (Ctrl,
    // Control, Alt, Shift, Super, Win, Meta; any case) then one key (a letter,
    // a digit, F1-F24 or a named key such as Space, Home, Print). nullopt
    // with *error set to a message for the user when the text names no such
    // chord. Any thread.
    static std::optional<Chord> parse(const std::string& text, std::string* error);

    // Connects to `display` (empty: $DISPLAY) and grabs the chord of `text`;
    // `onPress` then runs on the hotkey's thread once per press (not for the
    // key's auto-repeat). Returns nullptr with *error set to a message for
    // the user when the text is no chord, there is no X display, the key is
    // not on the keyboard, or another program holds the combination. Any
    // thread; the caller owns the hotkey.
    static std::unique_ptr<GlobalHotkey> grab(const std::string& display, const std::string& text,
                                              std::function<void()> onPress, std::string* error);

    // Stops the hotkey's thread (waits for a running onPress) and ungrabs.
    // Any thread but the hotkey's own.
    ~GlobalHotkey();
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  private:
    struct Impl;
    explicit GlobalHotkey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
