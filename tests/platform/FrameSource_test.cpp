// Which frame source a recording gets: X11 without a Wayland session; on
// one, the portal, then wlr-screencopy, then XWayland with a warning; or the
// one asked for.
#include "FrameSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ChangedRows.h"
#include "SwayServer.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace trevalo::platform {
namespace {

using Backend = FrameSource::Backend;

// Removes $WAYLAND_DISPLAY for the test's duration.
class NoWaylandEnv {
  public:
    // Remembers the old value so the destructor can put it back; when the variable was unset, it
    // stays unset afterwards.
    NoWaylandEnv() {
        if (const char* v = std::getenv("WAYLAND_DISPLAY")) saved_ = v;
        unsetenv("WAYLAND_DISPLAY");
    }
    ~NoWaylandEnv() {
        if (saved_) setenv("WAYLAND_DISPLAY", saved_->c_str(), 1);
    }

  private:
    std::optional<std::string> saved_;
};

// Each backend's name must parse back to that backend, while unknown and empty names parse to
// nothing.
TEST(FrameSource, BackendNamesReadBack) {
    for (Backend b : {Backend::Automatic, Backend::X11, Backend::Portal, Backend::Wlr})
        EXPECT_EQ(FrameSource::parse(FrameSource::name(b)), b);
    EXPECT_FALSE(FrameSource::parse("wayland"));
    EXPECT_FALSE(FrameSource::parse(""));
}

TEST(FrameSource, EachSessionGetsItsSource) {
    const NoWaylandEnv noWayland;
    test::XvfbServer xvfb(test::XvfbOptions{320, 240, 24, true});
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    test::SwayServer sway(test::SwayOptions{400, 300, "#3366cc"});
    ASSERT_TRUE(sway.ok()) << sway.error();
    const test::TempDir dir("frame-source");
    // No portal answers here: its bus is a socket nobody listens on.
    const std::string noBus = "unix:path=" + (dir / "no-bus").string();
    // A path in the fresh temporary folder, where no compositor listens, so Wayland is named but
    // cannot be reached.
    const std::string deadWayland = (dir / "wayland-9").string();

    struct Case {
        const char* name;
        Backend asked;
        std::string wayland;
        std::string x11;
        std::optional<Backend> got;  // nullopt: refused
        int width;
        bool warned;
        const char* errorWords;
    };
    // Widths tell the sources apart: 320 is the Xvfb screen and 400 the sway one. With the dead
    // Wayland display and the unserved ":999", no backend is left, so the open is refused.
    const std::vector<Case> cases = {
        {"X11 session", Backend::Automatic, "", xvfb.display(), Backend::X11, 320, false, ""},
        {"wlroots session, no portal", Backend::Automatic, sway.display(), xvfb.display(),
         Backend::Wlr, 400, false, ""},
        {"Wayland without screencopy: XWayland", Backend::Automatic, deadWayland, xvfb.display(),
         Backend::X11, 320, true, ""},
        {"nothing at all", Backend::Automatic, deadWayland, ":999", std::nullopt, 0, false,
         "nothing to capture on this Wayland session"},
        {"x11 asked on Wayland", Backend::X11, sway.display(), xvfb.display(), Backend::X11, 320,
         false, ""},
        {"wlr asked", Backend::Wlr, sway.display(), xvfb.display(), Backend::Wlr, 400, false, ""},
        {"portal asked, none there", Backend::Portal, sway.display(), xvfb.display(), std::nullopt,
         0, false, "bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSource::Choice choice;
        choice.backend = c.asked;
        choice.waylandDisplay = c.wayland;
        choice.x11Display = c.x11;
        // Every case gets the unanswered bus, so Automatic cannot pick the portal and must fall
        // through to wlr-screencopy or XWayland.
        choice.busAddress = noBus;
        std::string error;
        std::string warning;
        auto source = FrameSource::open(choice, &error, &warning);
        if (!c.got) {
            EXPECT_FALSE(source);
            EXPECT_NE(error.find(c.errorWords), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->backend(), *c.got);
        EXPECT_EQ(source->screenWidth(), c.width);
        EXPECT_EQ(warning.find("through XWayland: only X programs will show") != std::string::npos,
                  c.warned)
            << warning;
        // Four bytes per pixel for a 64 by 48 picture; the grab only has to succeed.
        std::vector<uint8_t> picture(size_t{64} * 48 * 4);
        ChangedRows changed;
        EXPECT_TRUE(source->captureInto(picture.data(), 64, 48, &changed)) << source->error();
        // A region is X11's alone.
        DisplayCapture::Source region;
        region.kind = DisplayCapture::Source::Kind::Region;
        region.width = region.height = 16;
        // Changing the source to a region must succeed exactly when the chosen backend is X11 and
        // fail for the others.
        EXPECT_EQ(source->setSource(region, &error), *c.got == Backend::X11) << error;
    }
}

}  // namespace
}  // namespace trevalo::platform
