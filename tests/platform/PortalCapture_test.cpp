// The desktop portal's screen cast end to end: a portal of the test's own
// (trevalo-test-portal on a private bus) hands out a node of a private
// PipeWire, whose colour is the test's.
#include "PortalCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FrameSource.h"
#include "PipeWireServer.h"
#include "PipeWireVideoSource.h"
#include "TestPortal.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

using test::TestPortal;
using test::TestPortalOptions;

struct Bgr {
    int b, g, r;
};

constexpr Bgr kBlue{0xcc, 0x66, 0x33};
constexpr Bgr kRed{0x11, 0x22, 0xee};

class PortalCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        source_ = std::make_unique<test::PipeWireVideoSource>(server_.connect(), 320, 240);
        ASSERT_TRUE(source_->ok()) << source_->error();
        source_->setColour(0x33, 0x66, 0xcc);
    }

    std::unique_ptr<TestPortal> startPortal(TestPortalOptions o) {
        o.node = source_->nodeId();
        o.pipeWireSocket = server_.socket();
        auto portal = std::make_unique<TestPortal>(o);
        EXPECT_TRUE(portal->ok()) << portal->error();
        return portal->ok() ? std::move(portal) : nullptr;
    }

    // Captures until every pixel is near `c` (scaled to half size, off by
    // a few steps); what is still wrong then.
    template <class Capture>
    static std::string captureUntil(Capture& capture, Bgr c) {
        std::vector<uint8_t> picture(size_t{160} * 120 * 4);
        std::string wrong;
        test::eventually(
            [&] {
                if (!capture.captureInto(picture.data(), 160, 120, nullptr)) {
                    wrong = "capture failed: " + capture.error();
                    return false;
                }
                wrong.clear();
                for (size_t i = 0; i < picture.size() && wrong.empty(); i += 4) {
                    const uint8_t* p = &picture[i];
                    if (std::abs(p[0] - c.b) > 8 || std::abs(p[1] - c.g) > 8 ||
                        std::abs(p[2] - c.r) > 8)
                        wrong = "pixel " + std::to_string(i / 4) + " is BGR " +
                                std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                                std::to_string(p[2]);
                }
                return wrong.empty();
            },
            std::chrono::seconds(20));
        return wrong;
    }

    test::PipeWireServer server_;
    std::unique_ptr<test::PipeWireVideoSource> source_;
};

// Two recordings: the first asks the user and gets a restore token, the
// second brings it back (and leaves the pointer out); each sees the
// producer's colours and closes its session when it ends.
TEST_F(PortalCaptureTest, DeliversTheStreamAndKeepsTheRestoreToken) {
    auto portal = startPortal({.width = 320, .height = 240, .restoreToken = "token_7"});
    ASSERT_TRUE(portal);
    struct Session {
        ScreenCastPortal::Request request;
        std::string selected;  // the portal's log of SelectSources
    };
    const std::vector<Session> sessions = {
        {{}, "SelectSources types=1 multiple=false cursor_mode=2 persist_mode=2 restore_token=-"},
        {{.restoreToken = "token_7", .drawPointer = false},
         "SelectSources types=1 multiple=false cursor_mode=1 persist_mode=2 "
         "restore_token=token_7"},
    };
    for (size_t k = 0; k < sessions.size(); ++k) {
        SCOPED_TRACE("session " + std::to_string(k + 1));
        source_->setColour(0x33, 0x66, 0xcc);
        std::string error;
        auto capture = PortalCapture::open(portal->busAddress(), sessions[k].request, &error);
        ASSERT_TRUE(capture) << error;
        EXPECT_EQ(capture->screenWidth(), 320);
        EXPECT_EQ(capture->screenHeight(), 240);
        EXPECT_EQ(capture->drawsPointer(), sessions[k].request.drawPointer);
        EXPECT_EQ(capture->restoreToken(), "token_7");
        EXPECT_EQ(captureUntil(*capture, kBlue), "");
        source_->setColour(0xee, 0x22, 0x11);
        EXPECT_EQ(captureUntil(*capture, kRed), "");
        EXPECT_FALSE(capture->sourceClosed());
        const auto selected = portal->calls("SelectSources");
        ASSERT_EQ(selected.size(), k + 1);
        EXPECT_EQ(selected.back(), sessions[k].selected);
        capture.reset();
        EXPECT_TRUE(test::eventually([&] { return portal->calls("Close /").size() == k + 1; },
                                     std::chrono::seconds(20)))
            << "the session stays open";
    }
    EXPECT_EQ(portal->calls("error"), std::vector<std::string>{});
}

// An older portal is asked only what its version knows: no restore token
// before version 4, no cursor mode before version 2.
TEST_F(PortalCaptureTest, AsksOlderPortalsWhatTheyKnow) {
    struct Case {
        uint32_t version;
        std::string selected;
        bool pointer;
    };
    const std::vector<Case> cases = {
        {3, "SelectSources types=1 multiple=false cursor_mode=2 persist_mode=- restore_token=-",
         true},
        {1, "SelectSources types=1 multiple=false cursor_mode=- persist_mode=- restore_token=-",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        auto portal = startPortal({.restoreToken = "token_5", .interfaceVersion = c.version});
        ASSERT_TRUE(portal);
        std::string error;
        auto capture =
            PortalCapture::open(portal->busAddress(), {.restoreToken = "token_4"}, &error);
        ASSERT_TRUE(capture) << error;
        EXPECT_EQ(capture->drawsPointer(), c.pointer);
        EXPECT_EQ(capture->restoreToken(), "");
        EXPECT_EQ(captureUntil(*capture, kBlue), "");
        EXPECT_EQ(portal->calls("SelectSources"), std::vector<std::string>{c.selected});
        EXPECT_EQ(portal->calls("error"), std::vector<std::string>{});
    }
}

// No picture when the user says no in the dialog, or the portal cannot
// start: the cancel is told as such and is not replaced by another
// backend; a failure is, and is named among the reasons.
TEST_F(PortalCaptureTest, SaysWhyTheUserGotNoStream) {
    struct Case {
        const char* name;
        TestPortalOptions portal;
        std::string error;           // of PortalCapture::open
        std::string automaticWords;  // in FrameSource's Automatic error
    };
    const std::string refused =
        "the desktop portal could not set up the screen cast: Start failed (response 2; the "
        "portal's log may tell why)";
    const std::vector<Case> cases = {
        {"cancelled", {.cancel = true}, ScreenCastPortal::kCancelled, ScreenCastPortal::kCancelled},
        {"refused", {.expectToken = "another"}, refused, "the desktop portal: " + refused},
    };
    const test::TempDir dir("portal-refusals");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto portal = startPortal(c.portal);
        ASSERT_TRUE(portal);
        std::string error;
        EXPECT_FALSE(PortalCapture::open(portal->busAddress(), {}, &error));
        EXPECT_EQ(error, c.error);

        FrameSource::Choice choice;
        choice.busAddress = portal->busAddress();
        choice.waylandDisplay = (dir / "wayland-9").string();
        choice.x11Display = ":999";
        std::string warning;
        error.clear();
        EXPECT_FALSE(FrameSource::open(choice, &error, &warning));
        EXPECT_NE(error.find(c.automaticWords), std::string::npos) << error;
        EXPECT_EQ(portal->calls("OpenPipeWireRemote").size(), 0u);
    }
}

// On a Wayland session the portal is the first choice when it answers.
TEST_F(PortalCaptureTest, AutomaticChoosesThePortal) {
    auto portal = startPortal({.restoreToken = "token_3"});
    ASSERT_TRUE(portal);
    const test::TempDir dir("portal-automatic");
    FrameSource::Choice choice;
    choice.busAddress = portal->busAddress();
    choice.waylandDisplay = (dir / "wayland-9").string();
    choice.x11Display = ":999";
    std::string error, warning;
    auto source = FrameSource::open(choice, &error, &warning);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->backend(), FrameSource::Backend::Portal);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(source->screenWidth(), 320);
    EXPECT_EQ(source->restoreToken(), "token_3");
    EXPECT_EQ(captureUntil(*source, kBlue), "");
}

// The capture ends when the desktop stops the sharing (the portal closes
// the session while the stream would go on) or when the stream itself
// ends; only the first counts as the source closed, and both say why.
TEST_F(PortalCaptureTest, EndsWhenTheSharingStops) {
    struct Case {
        const char* name;
        bool portalStops;  // else the stream ends
        std::string error;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"stop sharing", true, ScreenCastPortal::kStopped, true},
        {"stream ended", false, "the screen cast ended", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto portal = startPortal({});
        ASSERT_TRUE(portal);
        FrameSource::Choice choice;
        choice.backend = FrameSource::Backend::Portal;
        choice.busAddress = portal->busAddress();
        std::string error, warning;
        auto source = FrameSource::open(choice, &error, &warning);
        ASSERT_TRUE(source) << error;
        ASSERT_EQ(captureUntil(*source, kBlue), "");
        c.portalStops ? portal->stopSharing() : source_.reset();
        std::vector<uint8_t> picture(size_t{160} * 120 * 4);
        EXPECT_TRUE(test::eventually(
            [&] { return !source->captureInto(picture.data(), 160, 120, nullptr); },
            std::chrono::seconds(20)))
            << "the capture goes on";
        EXPECT_EQ(source->error(), c.error);
        EXPECT_EQ(source->sourceClosed(), c.closed);
        error.clear();
        EXPECT_FALSE(source->refresh(&error));
        EXPECT_EQ(error, c.error);
        source.reset();
        // A session the portal closed is not closed again.
        EXPECT_TRUE(test::eventually([&] { return portal->calls("Close").size() == 1; },
                                     std::chrono::seconds(20)))
            << "the session stays open";
        EXPECT_EQ(portal->calls("error"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace trevalo::platform
