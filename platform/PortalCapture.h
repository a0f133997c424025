// Captures a monitor through the XDG desktop portal's screen cast, as every
// Wayland desktop offers it (GNOME, KDE, and wlroots ones through
// xdg-desktop-portal-wlr): the portal session of ScreenCastPortal and the
// frames of PipeWireCapture, with the same interface as the other screen
// captures. The portal may ask the user which monitor to share; a restore
// token from an earlier session lets it skip the question. One thread at a
// time, besides PipeWire's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ScreenCastPortal.h"

namespace trevalo::platform {

class ChangedRows;
class PipeWireCapture;

class PortalCapture {
  public:
    // Starts a screen cast on the session bus at `busAddress` (empty: the
    // session bus) as `request` says, and waits for its first frame.
    // Returns nullptr and sets *error to a message for the user when the
    // portal or PipeWire cannot give one. Any thread; the caller owns the
    // capture.
    static std::unique_ptr<PortalCapture> open(const std::string& busAddress,
                                               const ScreenCastPortal::Request& request,
                                               std::string* error);

    ~PortalCapture();
    PortalCapture(const PortalCapture&) = delete;
    PortalCapture& operator=(const PortalCapture&) = delete;

    // As PipeWireCapture's. Thread of the capture's user.
    bool refresh(std::string* error);
    int screenWidth() const;
    int screenHeight() const;
    bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed = nullptr);
    bool tracksChanges() const { return false; }
    std::string error() const;
    // True once the desktop stopped sharing the screen (the portal closed
    // the session); refresh and captureInto fail from then on, error()
    // tells. Thread of the capture's user.
    bool sourceClosed() const { return closed_; }

    // Whether the portal draws the pointer; chosen at open. Thread of the
    // capture's user.
    bool drawsPointer() const;
    // To store for the next open's request; empty when the portal gave
    // none. Thread of the capture's user.
    const std::string& restoreToken() const;

  private:
    PortalCapture(std::unique_ptr<ScreenCastPortal> portal,
                  std::unique_ptr<PipeWireCapture> frames);
    // The session outlives the stream that it carries.
    std::unique_ptr<ScreenCastPortal> portal_;
    std::unique_ptr<PipeWireCapture> frames_;
    bool closed_ = false;  // thread of the capture's user
    // Whether the portal closed the session; after an ended stream it
    // waits a moment for the portal to say so.
    bool stopped(bool streamEnded = false);
};

}  // namespace trevalo::platform
