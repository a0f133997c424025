/*
 * Wraps each concrete capture in a FrameSource subclass and picks one at open. Adapted forwards
 * the calls every capture shares to the capture it owns, and each backend's final class adds only
 * what that capture offers: X11 regions, windows and closing, the portal's restore token and
 * closing, or just the pointer for wlr-screencopy. FrameSource::open either opens the asked
 * backend alone or, for Automatic, tries them in a fixed order and gathers why each one failed.
 */
#include "FrameSource.h"

#include <cstdlib>

#include "PortalCapture.h"
#include "WlrScreencopyCapture.h"

namespace trevalo::platform {
namespace {

// A capture behind the interface: the calls every capture has in common.
template <class Capture, FrameSource::Backend kBackend>
class Adapted : public FrameSource {
  public:
    explicit Adapted(std::unique_ptr<Capture> c) : c_(std::move(c)) {}
    Backend backend() const override { return kBackend; }
    bool refresh(std::string* error) override { return c_->refresh(error); }
    int screenWidth() const override { return c_->screenWidth(); }
    int screenHeight() const override { return c_->screenHeight(); }
    bool captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) override {
        return c_->captureInto(dst, width, height, changed);
    }
    std::string error() const override { return c_->error(); }

  protected:
    // Protected so each backend's class can forward its own extra calls to the same capture.
    std::unique_ptr<Capture> c_;
};

class X11Source final : public Adapted<DisplayCapture, FrameSource::Backend::X11> {
  public:
    using Adapted::Adapted;
    void setDrawsPointer(bool draws) override { c_->setDrawsPointer(draws); }
    // Only X11 records a region or a window, so this replaces the base refusal.
    bool setSource(const DisplayCapture::Source& source, std::string* error) override {
        return c_->setSource(source, error);
    }
    bool sourceClosed() const override { return c_->sourceClosed(); }
};

// Keeps the base setSource, sourceClosed and restoreToken: whole screen only, never closed, no
// token.
class WlrSource final : public Adapted<WlrScreencopyCapture, FrameSource::Backend::Wlr> {
  public:
    using Adapted::Adapted;
    void setDrawsPointer(bool draws) override { c_->setDrawsPointer(draws); }
};

class PortalSource final : public Adapted<PortalCapture, FrameSource::Backend::Portal> {
  public:
    using Adapted::Adapted;
    // The portal chose at open whether it draws the pointer.
    void setDrawsPointer(bool) override {}
    std::string restoreToken() const override { return c_->restoreToken(); }
    bool sourceClosed() const override { return c_->sourceClosed(); }
};

// Each open helper builds its source only from a capture that opened, else returns nullptr with
// *error passed through to the capture's open.
std::unique_ptr<FrameSource> openX11(const FrameSource::Choice& c, std::string* error) {
    auto capture = DisplayCapture::open(c.x11Display, error);
    return capture ? std::make_unique<X11Source>(std::move(capture)) : nullptr;
}

std::unique_ptr<FrameSource> openWlr(const FrameSource::Choice& c, std::string* error) {
    auto capture = WlrScreencopyCapture::open(c.waylandDisplay, error);
    return capture ? std::make_unique<WlrSource>(std::move(capture)) : nullptr;
}

// The restore token and the pointer choice go into the portal's request because the portal settles
// both when the session opens.
std::unique_ptr<FrameSource> openPortal(const FrameSource::Choice& c, std::string* error) {
    ScreenCastPortal::Request request;
    request.restoreToken = c.restoreToken;
    request.drawPointer = c.drawPointer;
    auto capture = PortalCapture::open(c.busAddress, request, error);
    return capture ? std::make_unique<PortalSource>(std::move(capture)) : nullptr;
}

}  // namespace

bool FrameSource::setSource(const DisplayCapture::Source& source, std::string* error) {
    // Reached only by wlr and portal sources, since X11Source overrides it; the whole screen is
    // accepted by both.
    if (source.kind == DisplayCapture::Source::Kind::Screen) return true;
    *error = std::string("a region or a window can be recorded on X11 only, not through ") +
             (backend() == Backend::Portal ? "the desktop portal" : "wlr-screencopy");
    return false;
}

const char* FrameSource::name(Backend backend) {
    switch (backend) {
        case Backend::X11:
            return "x11";
        case Backend::Portal:
            return "portal";
        case Backend::Wlr:
            return "wlr";
        case Backend::Automatic:
            break;
    }
    return "auto";
}

// Matches exactly, case included, against name() of every backend, so "auto" gives Automatic and
// "X11" gives nullopt.
std::optional<FrameSource::Backend> FrameSource::parse(const std::string& word) {
    for (Backend b : {Backend::Automatic, Backend::X11, Backend::Portal, Backend::Wlr})
        if (word == name(b)) return b;
    return std::nullopt;
}

std::unique_ptr<FrameSource> FrameSource::open(const Choice& choice, std::string* error,
                                               std::string* warning) {
    // Cleared first so the caller sees a warning only from the XWayland fallback below.
    warning->clear();
    // An explicit backend is tried alone, with no fallback.
    switch (choice.backend) {
        case Backend::X11:
            return openX11(choice, error);
        case Backend::Wlr:
            return openWlr(choice, error);
        case Backend::Portal:
            return openPortal(choice, error);
        case Backend::Automatic:
            break;
    }
    const char* env = std::getenv("WAYLAND_DISPLAY");
    // A Wayland session is assumed when the choice names a display or $WAYLAND_DISPLAY is set and
    // non-empty; otherwise only X11 is tried.
    const bool wayland = !choice.waylandDisplay.empty() || (env && *env);
    if (!wayland) return openX11(choice, error);
    std::string why;
    if (auto source = openPortal(choice, &why)) return source;
    // The user said no: nothing else is recorded in place of the screen.
    if (why == ScreenCastPortal::kCancelled) {
        *error = why;
        return nullptr;
    }
    // tried gathers the failures in order, as in "the desktop portal: A; wlr-screencopy: B", for
    // the warning or the final error.
    std::string tried = "the desktop portal: " + why;
    if (auto source = openWlr(choice, &why)) return source;
    tried += "; wlr-screencopy: " + why;
    // X11 opening on a Wayland session means XWayland, so this success still comes with a warning.
    if (auto source = openX11(choice, &why)) {
        *warning = "recording the Wayland session through XWayland: only X programs will show (" +
                   tried + ")";
        return source;
    }
    *error = "nothing to capture on this Wayland session: " + tried + "; X11: " + why;
    return nullptr;
}

}  // namespace trevalo::platform
