// The screen changes size (RandR, as when a monitor is plugged in or the
// resolution is changed) between recordings and during one, on a private
// Xtigervnc.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "MediaProbe.h"
#include "NotificationCenter.h"
#include "RecorderFixture.h"
#include "VncServer.h"

namespace trevalo::test {
namespace {

using std::chrono::milliseconds;

// Paints the whole root window white, with plain xcb.
void paintWhite(const std::string& display, int width, int height) {
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> conn(xcb_connect(display.c_str(), nullptr));
    ASSERT_EQ(xcb_connection_has_error(conn.get()), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    const xcb_gcontext_t gc = xcb_generate_id(conn.get());
    const uint32_t white = screen->white_pixel;
    xcb_create_gc(conn.get(), gc, screen->root, XCB_GC_FOREGROUND, &white);
    const xcb_rectangle_t all{0, 0, uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(conn.get(), screen->root, gc, 1, &all);
    std::free(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
}

class ScreenChange : public RecorderTest {
  protected:
    void SetUp() override {
        RecorderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pulse_->loadSineSource(440));
    }

    // Starts the resizable display at this size.
    void startDisplay(int width, int height) {
        vnc_ = std::make_unique<VncServer>(width, height);
        ASSERT_TRUE(vnc_->ok()) << vnc_->error();
        paintWhite(vnc_->display(), width, height);
    }

    CSScreenRecorder::Options vncOptions() {
        CSScreenRecorder::Options o = options("desktop");
        o.display = vnc_->display();
        return o;
    }

    size_t recordings() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(dir_ / "Documents"))
            ++n;
        return n;
    }

    std::unique_ptr<VncServer> vnc_;
};

// Each start takes the screen as it is then, at its own size and upright
// whatever the stored orientation; a start without a screen leaves no file.
TEST_F(ScreenChange, EachRecordingHasTheScreenSizeOfItsStart) {
    startDisplay(1024, 768);
    // The pointer sits in the middle of the first screen.
    settings_.setBool(false, "record_cursor");
    CSScreenRecorder recorder(vncOptions());
    struct Step {
        int width, height;
        bool landscape;  // the stored choice; no desktop screen turns
    };
    const Step steps[] = {
        {1024, 768, false}, {1280, 720, true}, {640, 480, false}, {1024, 768, true}};
    std::vector<std::string> files;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        if (s.width != 1024 || !files.empty()) {
            ASSERT_TRUE(vnc_->resize(s.width, s.height)) << vnc_->error();
            paintWhite(vnc_->display(), s.width, s.height);
        }
        settings_.setBool(s.landscape, "record_orientation");
        record(recorder, milliseconds(1500));
        files.push_back(recorder.filePath());
        EXPECT_EQ(recorder.frameWidth(), s.width);
        EXPECT_EQ(recorder.frameHeight(), s.height);

        const ProbedFile f = probeFile(recorder.filePath(), true);
        ASSERT_EQ(f.error, "");
        const int v = f.streamOf("h264");
        ASSERT_GE(v, 0);
        EXPECT_EQ(f.streams[v].width, s.width);
        EXPECT_EQ(f.streams[v].height, s.height);
        EXPECT_EQ(f.decodeErrors, 0);
        EXPECT_GT(f.packetsOf(v).size(), 5u);
        // The white screen everywhere but under the logo.
        ASSERT_FALSE(f.lumas.empty());
        const auto& last = f.lumas.back();
        for (auto [x, y] : {std::pair{s.width - 10, 10}, {s.width / 2, s.height / 2}, {10, 10}})
            EXPECT_GT(last[size_t(y) * s.width + x], 200) << x << "," << y;
    }
    EXPECT_EQ(recordings(), files.size());

    // The display goes away: the start fails and adds no file.
    vnc_.reset();
    EXPECT_FALSE(recorder.startRecordingScreen());
    EXPECT_FALSE(recorder.lastError().empty());
    EXPECT_EQ(recordings(), files.size());
}

struct ResizeCase {
    const char* name;
    int fromW, fromH;
    int toW, toH;
    std::vector<std::pair<int, int>> black;  // pixels of the bars after the change
    std::vector<std::pair<int, int>> white;  // pixels of the screen after the change
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenChangeDuring : public ScreenChange, public ::testing::WithParamInterface<ResizeCase> {};

// The screen changes size during a recording: it goes on at its size to the
// end, with the new screen at its aspect ratio in black bars.
TEST_P(ScreenChangeDuring, RecordingGoesOnAtItsSize) {
    const ResizeCase& c = GetParam();
    startDisplay(c.fromW, c.fromH);
    std::atomic<int> crashes{0};
    const auto token =
        NotificationCenter::defaultCenter().addObserver(kCrashNotification, [&] { ++crashes; });
    CSScreenRecorder recorder(vncOptions());
    ASSERT_TRUE(recorder.startRecordingScreen()) << recorder.lastError();
    std::this_thread::sleep_for(milliseconds(1500));
    ASSERT_TRUE(vnc_->resize(c.toW, c.toH)) << vnc_->error();
    paintWhite(vnc_->display(), c.toW, c.toH);
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_TRUE(recorder.isRecording()) << "stopped by itself";
    recorder.stopRecordingScreen();
    ASSERT_TRUE(recorder.waitUntilStopped(std::chrono::seconds(60)));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(crashes.load(), 0);

    const ProbedFile f = probeFile(recorder.filePath(), true);
    ASSERT_EQ(f.error, "");
    const int v = f.streamOf("h264");
    ASSERT_GE(v, 0);
    EXPECT_EQ(f.streams[v].width, c.fromW);
    EXPECT_EQ(f.streams[v].height, c.fromH);
    EXPECT_EQ(f.decodeErrors, 0);
    const auto video = f.packetsOf(v);
    ASSERT_GT(video.size(), 10u);
    const double tick = static_cast<double>(f.streams[v].timeBaseNum) / f.streams[v].timeBaseDen;
    EXPECT_NEAR((video.back().pts + video.back().duration - video.front().pts) * tick, 3.5, 0.5);

    ASSERT_GE(f.lumas.size(), 2u);
    auto luma = [&](const std::vector<uint8_t>& y, std::pair<int, int> at) {
        return y[size_t(at.second) * c.fromW + at.first];
    };
    // Before the change the screen fills the frame; after it, bars.
    for (auto at : c.black) EXPECT_GT(luma(f.lumas.front(), at), 200) << "first frame";
    for (auto at : c.black) EXPECT_LT(luma(f.lumas.back(), at), 40) << at.first << "," << at.second;
    for (auto at : c.white)
        EXPECT_GT(luma(f.lumas.back(), at), 200) << at.first << "," << at.second;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenChangeDuring,
    ::testing::Values(
        // 1280 x 720 in 1024 x 768: bars of 96 rows above and below
        ResizeCase{
            "Wider", 1024, 768, 1280, 720, {{512, 40}, {900, 730}}, {{512, 384}, {900, 110}}},
        // 1024 x 768 in 1280 x 720: bars of 160 columns at the sides
        ResizeCase{
            "Narrower", 1280, 720, 1024, 768, {{80, 360}, {1200, 100}}, {{640, 360}, {180, 100}}},
        // smaller, same shape: no bars, the whole frame follows
        ResizeCase{
            "SmallerSameShape", 1024, 768, 640, 480, {}, {{10, 10}, {1014, 10}, {512, 384}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo::test
