/*
 * Checks the error that ScreenCastPortal::open names for each way the desktop portal can be
 * absent. The cases are no session bus address, an address with nothing listening, a private bus
 * with no portal on it, and a real xdg-desktop-portal with no screen cast backend. PortalBus
 * starts the private bus and, when asked, the portal. It waits until the portal answers, and it
 * stops both processes when destroyed.
 */
#include "ScreenCastPortal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

const std::string kNoPortal =
    "no desktop portal (org.freedesktop.portal.Desktop) on the session bus: install "
    "xdg-desktop-portal and the one for this desktop";

// A private session bus, with the desktop portal's front end on it when
// asked: as on a desktop whose portal backend is not installed or not
// running.
class PortalBus {
  public:
    explicit PortalBus(bool withPortal) : dir_("trevalo-portal") {
        pid_ = test::startSessionBus(dir_.path().string(), &address_, &error_);
        // Without a bus there is nothing to start the portal on, and ok() then rests on what
        // startSessionBus put in error_.
        if (pid_ <= 0 || !withPortal) return;
        // The portal gets the temporary directory as its home and runtime directory, plus the
        // private bus and a desktop name, so it uses nothing from the user's own session.
        portal_ =
            test::spawnLogged({"/usr/libexec/xdg-desktop-portal"},
                              {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string(),
                               "XDG_RUNTIME_DIR=" + dir_.path().string(),
                               "DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_CURRENT_DESKTOP=sway"},
                              (dir_ / "portal.log").string());
        // It has taken its name once asking stops finding no portal.
        std::string error;
        const bool up = test::eventually(
            [&] {
                ScreenCastPortal::open(address_, {}, &error);
                // Also stops waiting when the portal process exits, so a portal that dies fails at
                // once rather than after 20 seconds.
                return error != kNoPortal || !test::childRunning(portal_);
            },
            std::chrono::seconds(20));
        // A timeout or a failed spawn both put the portal's log into error_.
        if (!up || portal_ <= 0)
            error_ = "xdg-desktop-portal did not start: " + test::readText(dir_ / "portal.log");
    }
    ~PortalBus() {
        // The portal is stopped before the bus it is connected to.
        test::stopChild(portal_);
        test::stopChild(pid_);
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

  private:
    test::TempDir dir_;
    pid_t pid_ = -1;
    pid_t portal_ = -1;
    std::string address_;
    std::string error_;
};

// Each way the portal can be missing is named, with what to install.
TEST(ScreenCastPortal, SaysWhatIsMissing) {
    {
        SCOPED_TRACE("no session bus");
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // The optional tells "unset" apart from "set to empty", so the variable is restored
        // exactly as it was.
        const std::optional<std::string> saved =
            old ? std::optional<std::string>(old) : std::nullopt;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::string error;
        // An empty address leaves open only the environment variable to go by, and that is now
        // unset.
        EXPECT_FALSE(ScreenCastPortal::open("", {}, &error));
        EXPECT_EQ(error,
                  "no session bus to reach the desktop portal: $DBUS_SESSION_BUS_ADDRESS is not "
                  "set");
        if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    }
    {
        SCOPED_TRACE("a bus that is not there");
        test::TempDir dir;
        std::string error;
        EXPECT_FALSE(ScreenCastPortal::open("unix:path=" + (dir / "nobus").string(), {}, &error));
        // Only the prefix is checked, because the rest of the message comes from the bus library.
        EXPECT_EQ(error.rfind("cannot connect to the session bus: ", 0), 0u) << error;
    }
    {
        SCOPED_TRACE("a bus without a portal");
        PortalBus bus(false);
        ASSERT_TRUE(bus.ok()) << bus.error();
        std::string error;
        EXPECT_FALSE(ScreenCastPortal::open(bus.address(), {}, &error));
        // The bus is reachable but nothing owns the portal's name.
        EXPECT_EQ(error, kNoPortal);
    }
    {
        SCOPED_TRACE("a portal without its backend");
        PortalBus bus(true);
        ASSERT_TRUE(bus.ok()) << bus.error();
        std::string error;
        // The portal front end answers, but with no backend the screen cast has no monitor to
        // offer.
        EXPECT_FALSE(ScreenCastPortal::open(bus.address(), {}, &error));
        EXPECT_EQ(error,
                  "the desktop portal's screen cast offers no monitor to record: its backend for "
                  "this desktop (xdg-desktop-portal-wlr, -gnome or -kde) is not running");
    }
}

}  // namespace
}  // namespace trevalo::platform
