// Where the recorder's frames come from, whatever the desktop: the X11 root
// window (DisplayCapture), a wlroots compositor's output through
// wlr-screencopy (WlrScreencopyCapture), or the desktop portal's screen cast
// (PortalCapture). open() chooses one as the session allows or as asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DisplayCapture.h"

namespace trevalo::platform {

class ChangedRows;

class FrameSource {
  public:
    enum class Backend { Automatic, X11, Portal, Wlr };

    struct Choice {
        Backend backend = Backend::Automatic;
        std::string x11Display;      // empty: $DISPLAY
        std::string waylandDisplay;  // empty: $WAYLAND_DISPLAY
        std::string busAddress;      // the portal's session bus; empty: the usual one
        std::string restoreToken;    // the portal's, kept from an earlier recording
        bool drawPointer = true;     // the portal's choice is made at open
    };

    // Opens the source. Automatic: with a Wayland session (choice's or
    // $WAYLAND_DISPLAY) the portal, then wlr-screencopy, then X11 through
    // XWayland with *warning set (only X programs show there); without one,
    // X11. Returns nullptr with *error naming why each one tried failed.
    // Any thread; the caller owns the source.
    static std::unique_ptr<FrameSource> open(const Choice& choice, std::string* error,
                                             std::string* warning);

    // "x11", "portal", "wlr" ("auto" for Automatic); parse takes the same
    // words. Any thread.
    static const char* name(Backend backend);
    static std::optional<Backend> parse(const std::string& word);

    virtual ~FrameSource() = default;

    // As DisplayCapture's, for every backend. Thread of the source's user.
    virtual Backend backend() const = 0;
    virtual bool refresh(std::string* error) = 0;
    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;
    virtual bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) = 0;
    virtual void setDrawsPointer(bool draws) = 0;
    virtual std::string error() const = 0;
    // A region or one window: X11 only; the others refuse all but the
    // whole screen, with *error set.
    virtual bool setSource(const DisplayCapture::Source& source, std::string* error);
    // True once what is recorded went by the desktop's doing (the X11
    // window closed, the portal's sharing stopped); error() tells.
    virtual bool sourceClosed() const { return false; }
    // The portal's token for the next recording; empty for the others.
    virtual std::string restoreToken() const { return {}; }
};

}  // namespace trevalo::platform
