// A screen-cast session of the XDG desktop portal
// (org.freedesktop.portal.ScreenCast on the session bus, over libdbus-1):
// it asks for one monitor, with the pointer drawn into the frames where the
// portal offers that, and hands out the PipeWire remote and the node that
// carry the monitor's frames. The session ends with the object. One thread
// at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace trevalo::platform {

class ScreenCastPortal {
  public:
    // The error of open() when the user closed the portal's dialog.
    static constexpr const char* kCancelled =
        "the screen cast was cancelled in the desktop portal's dialog";
    // Why a session ends when the portal closed it: the user stopped the
    // sharing in the desktop.
    static constexpr const char* kStopped = "the desktop stopped sharing the screen";

    struct Request {
        // From an earlier session's restoreToken(): the portal may then
        // start without asking the user again. Empty: it asks.
        std::string restoreToken;
        bool drawPointer = true;
        // How long the user may take to choose in the portal's dialog.
        int chooseSeconds = 120;
    };

    // Connects to `busAddress` (empty: the session bus of
    // $DBUS_SESSION_BUS_ADDRESS) and runs CreateSession, SelectSources and
    // Start, then opens the PipeWire remote. Returns nullptr and sets *error
    // to a message for the user when there is no bus or no portal, the
    // portal has no screen cast, the user cancelled, or the portal failed.
    // Any thread; the caller owns the session.
    static std::unique_ptr<ScreenCastPortal> open(const std::string& busAddress,
                                                  const Request& request, std::string* error);

    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // The PipeWire remote's descriptor, owned by the session (dup it to
    // keep it longer), and the node of the monitor's stream. Thread of the
    // session's user.
    int pipeWireFd() const;
    uint32_t nodeId() const;
    // The stream's size as the portal tells it; 0 when it does not.
    int width() const;
    int height() const;
    // True when the portal draws the pointer into the frames.
    bool drawsPointer() const;
    // What to pass as Request::restoreToken next time; empty when the
    // portal gave none. Thread of the session's user.
    const std::string& restoreToken() const;
    // True once the portal closed the session; reads what the bus brought,
    // waiting up to `wait` for it. Thread of the session's user.
    bool closed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  private:
    struct Impl;
    explicit ScreenCastPortal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
