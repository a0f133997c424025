// The hotkey on a private X display, pressed with xdotool as a user would,
// and held against another client of the same display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GlobalHotkey.h"
#include "TestSupport.h"
#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

using namespace std::chrono_literals;

// Xvfb's keyboard: Alt on Mod1, Num Lock on Mod2.
constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Num Lock's modifier bit, which a grab must also cover for the hotkey to work while Num Lock is
// on.
constexpr uint16_t kNumLock = XCB_MOD_MASK_2;

// A second program on the display, with its own connection.
class OtherClient {
  public:
    // ok() stays false when the connection fails or no key on this keyboard has 'r' as its first
    // keysym.
    explicit OtherClient(const std::string& display)
        : conn_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XcbPtr<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr));
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        // The mapping holds keysyms_per_keycode entries per keycode, starting at min_keycode, so
        // index i times that count gives the first keysym of keycode min_keycode + i.
        for (int i = 0; i < count; ++i) {
            if (syms[i * map->keysyms_per_keycode] == 'r') keyR_ = setup->min_keycode + i;
        }
    }
    ~OtherClient() { xcb_disconnect(conn_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ok() const { return keyR_ != 0; }

    // The X error code of grabbing R with `mask` on the root window; 0 when
    // the grab was given.
    uint8_t grabR(uint16_t mask) {
        // A checked request makes the error come back here instead of as an event, so the caller
        // learns at once whether the grab was given.
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 1, root_, mask, keyR_, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC)));
        return error ? error->error_code : 0;
    }

    // The modifiers and locks in effect on the display's keyboard.
    uint16_t keyboardState() {
        // The pointer query's mask reports the current modifier and lock bits, which lets the test
        // confirm that a lock key really toggled.
        XcbPtr<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
        return reply ? reply->mask : 0;
    }

  private:
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_keycode_t keyR_ = 0;
};

class GlobalHotkeyTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(xvfb.ok()) << xvfb.error(); }

    // Runs xdotool with `args` on the private display; true when it succeeded.
    bool xdotool(const std::vector<std::string>& args) {
        std::string output;
        const bool ok = xvfb.xdotool(args, &output);
        if (!ok) ADD_FAILURE() << "xdotool failed: " << output;
        return ok;
    }

    // Each firing of the hotkey increments presses, which is atomic because the waits below read
    // it while the hotkey may be updating it.
    std::unique_ptr<GlobalHotkey> grab(const std::string& text, std::string* error) {
        return GlobalHotkey::grab(
            xvfb.display(), text, [this] { ++presses; }, error);
    }

    test::XvfbServer xvfb;
    std::atomic<int> presses{0};
};

// Modifiers are matched without regard to case, spaces around parts are ignored, Win is accepted
// for Super, and a function key alone needs no modifier.
TEST(GlobalHotkeyParse, ReadsChordsAndRefusesTextsThatNameNone) {
    using H = GlobalHotkey;
    const struct {
        const char* text;
        uint32_t keysym;
        unsigned modifiers;
    } good[] = {
        {"Ctrl+Alt+R", 'r', H::kControl | H::kAlt},
        {"ctrl+shift+F9", 0xffc6, H::kControl | H::kShift},
        {"Super+P", 'p', H::kSuper},
        {" Control + ALT + 5 ", '5', H::kControl | H::kAlt},
        {"Win+Print", 0xff61, H::kSuper},
        {"F12", 0xffc9, 0},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<H::Chord> chord = H::parse(c.text, &error);
        ASSERT_TRUE(chord) << error;
        EXPECT_EQ(*chord, (H::Chord{c.keysym, c.modifiers}));
    }

    // Each refusal says which part is wrong.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"Ctrl+", "names no key after its last \"+\""},
        {"", "names no key"},
        {"Foo+R", "\"Foo\" in the hotkey \"Foo+R\" is not a modifier"},
        {"Ctrl++R", "\"\" in the hotkey \"Ctrl++R\" is not a modifier"},
        {"Ctrl+Alt+Xyz", "\"Xyz\" in the hotkey \"Ctrl+Alt+Xyz\" is not a key"},
        {"Ctrl+F25", "\"F25\" in the hotkey \"Ctrl+F25\" is not a key"},
        // A letter alone would be taken from every program's typing.
        {"R", "needs Ctrl, Alt or Super"},
        {"Shift+Space", "needs Ctrl, Alt or Super"},
    };
    // Each refusal must give no chord and an error that contains the expected words.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(H::parse(c.text, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(GlobalHotkeyTest, EachPressFiresOnceWhateverTheLocks) {
    std::string error;
    auto hotkey = grab("Ctrl+Alt+R", &error);
    ASSERT_TRUE(hotkey) << error;
    OtherClient other(xvfb.display());
    ASSERT_TRUE(other.ok());

    // The lock key is toggled on before a case and off after it, so the next case starts with no
    // locks. The first case clears modifiers so any left over from an earlier press cannot
    // interfere.
    const struct {
        const char* name;
        const char* lockKey;  // toggled around the press; null: none
        uint16_t lockMask;
        std::vector<std::string> press;
    } cases[] = {
        {"no lock", nullptr, 0, {"key", "--clearmodifiers", "ctrl+alt+r"}},
        {"Caps Lock on", "Caps_Lock", XCB_MOD_MASK_LOCK, {"key", "ctrl+alt+r"}},
        {"Num Lock on", "Num_Lock", kNumLock, {"key", "ctrl+alt+r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lockKey) {
            ASSERT_TRUE(xdotool({"key", c.lockKey}));
            ASSERT_EQ(other.keyboardState() & c.lockMask, c.lockMask);
        }
        // Ctrl+R lacks Alt and must not fire, so after two real presses the count must be exactly
        // two more. The final check catches an extra firing that the waits would miss.
        const int before = presses;
        // Of Ctrl+R and two presses of the hotkey, two count.
        ASSERT_TRUE(xdotool({"key", "ctrl+r"}));
        ASSERT_TRUE(xdotool(c.press));
        // The generous wait allows for slow xdotool runs; the loop stops as soon as the press
        // arrives.
        EXPECT_TRUE(test::eventually([&] { return presses > before; }, 30s));
        ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
        EXPECT_TRUE(test::eventually([&] { return presses > before + 1; }, 30s));
        EXPECT_EQ(presses.load(), before + 2);
        if (c.lockKey) {
            ASSERT_TRUE(xdotool({"key", c.lockKey}));
        }
    }
}

TEST_F(GlobalHotkeyTest, HeldWithEveryLockStateUntilTheHotkeyGoes) {
    std::string error;
    auto hotkey = grab("Ctrl+Alt+R", &error);
    ASSERT_TRUE(hotkey) << error;
    OtherClient other(xvfb.display());
    ASSERT_TRUE(other.ok());
    // The X protocol's Access error, which a server returns when another client already grabbed
    // the same key and modifiers.
    constexpr uint8_t kBadAccess = 10;
    // The hotkey must hold all four combinations of Caps Lock and Num Lock; once it is reset, the
    // plain Ctrl+Alt variant must be free for another client.
    const uint16_t lockStates[] = {0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};
    for (const uint16_t locks : lockStates) {
        SCOPED_TRACE(locks);
        EXPECT_EQ(other.grabR(kCtrlAlt | locks), kBadAccess);
    }
    hotkey.reset();
    EXPECT_EQ(other.grabR(kCtrlAlt), 0);
}

TEST_F(GlobalHotkeyTest, AKeyAnotherProgramHoldsIsRefusedWithWhy) {
    OtherClient other(xvfb.display());
    ASSERT_TRUE(other.ok());
    // The other client holds only the Num Lock variant, so grabbing the hotkey succeeds for some
    // variants before it meets the taken one.
    ASSERT_EQ(other.grabR(kCtrlAlt | kNumLock), 0);

    std::string error;
    EXPECT_FALSE(grab("Ctrl+Alt+R", &error));
    // The variants it was given before the refusal are free again.
    EXPECT_EQ(other.grabR(kCtrlAlt), 0);
    EXPECT_EQ(error,
              "the hotkey Ctrl+Alt+R is already taken by another program on the X display \"" +
                  xvfb.display() + "\"");
    // Another combination is still free.
    EXPECT_TRUE(grab("Ctrl+Alt+F9", &error)) << error;
}

// ":4999" is expected to have no server, so the connect fails and the error names both the display
// and the hotkey text.
TEST(GlobalHotkeyDisplay, NoDisplayOrABadTextGivesWhy) {
    std::string error;
    EXPECT_FALSE(GlobalHotkey::grab(
        ":4999", "Ctrl+Alt+R", [] {}, &error));
    EXPECT_EQ(error, "cannot connect to the X display \":4999\": the hotkey Ctrl+Alt+R is off");
    // With a bad text, the error names the bad part, not the failed connection.
    EXPECT_FALSE(GlobalHotkey::grab(
        ":4999", "Foo+R", [] {}, &error));
    EXPECT_NE(error.find("\"Foo\""), std::string::npos) << error;
}

}  // namespace
}  // namespace trevalo::platform
