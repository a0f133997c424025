// `trevalo record --region` and `--window` as a user runs them on a private
// X display: the file has the rectangle's or the window's size and shows
// what is there, a window is followed while it moves and is resized, and
// its closing ends the recording with the reason and a file that plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaInfo.h"
#include "MediaProbe.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "XClient.h"
#include "XcbHandles.h"
#include "XvfbServer.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Greys far apart in luma, so that a picture from the wrong place shows.
constexpr uint32_t kRoot = 0x303030;
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kLight = 0xa0a0a0;
constexpr uint32_t kDark = 0x606060;

// A user's client on the display, its pointer in the bottom right corner,
// away from what is checked, and the root painted plain.
class Client : public XClient {
  public:
    explicit Client(const std::string& display) : XClient(display) {
        if (!ok()) return;
        warpPointer(kWidth - 1, kHeight - 1);
        fill(0, 0, kWidth, kHeight, kRoot);
        sync();
    }
};

std::string hexId(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}

// The luma the recording gives a colour.
int lumaOf(uint32_t rgb) {
    const uint8_t px[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xff};
    std::vector<uint8_t> bgra;
    for (int i = 0; i < 4; ++i) bgra.insert(bgra.end(), px, px + 4);
    return scaledLuma(bgra, 2, 2, 2, 2).at(0);
}

// A place in a decoded picture and the colour it must show. The logo sits
// at columns 20 to 163 of the 144 rows from 148 above the bottom: no check
// goes there.
struct Spot {
    int x, y;
    uint32_t rgb;
};

// The first spot the picture does not show, as text; empty when all match.
std::string missedSpot(const std::vector<uint8_t>& luma, int width,
                       const std::vector<Spot>& spots) {
    for (const Spot& s : spots) {
        const int got = luma[size_t(s.y) * width + s.x];
        if (std::abs(got - lumaOf(s.rgb)) > 12) {
            return std::to_string(s.x) + "," + std::to_string(s.y) + ": luma " +
                   std::to_string(got) + ", not " + std::to_string(lumaOf(s.rgb));
        }
    }
    return {};
}

class RecordArea : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = std::make_unique<XvfbServer>(XvfbOptions{kWidth, kHeight, 24, true});
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        client_ = std::make_unique<Client>(xvfb_->display());
        ASSERT_TRUE(client_->ok());
    }

    std::vector<std::string> env() const {
        return {"DISPLAY=" + xvfb_->display(), "TREVALO_HOME=" + (dir_ / "home").string(),
                "HOME=" + dir_.path().string(),
                "PULSE_SERVER=unix:" + (dir_ / "no-sound-server").string(),
                "TREVALO_PLATFORM_HOST=127.0.0.1:9"};
    }

    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(programFolder() / "trevalo").string(), "record"};
        argv.insert(argv.end(), args.begin(), args.end());
        ++runs_;
        return spawnProgram(argv, env(), out(), err());
    }

    ProgramRun finish(pid_t pid) {
        ProgramRun run;
        run.status = waitForChild(pid, seconds(120));
        run.out = readText(out());
        run.err = readText(err());
        return run;
    }

    ProgramRun trevalo(const std::vector<std::string>& args) { return finish(start(args)); }

    // Returns once the recording writes its file.
    bool recording() const {
        return eventually([&] {
            std::error_code ec;
            return fs::file_size(file_, ec) > 0 && !ec;
        });
    }

    std::string out() const { return (dir_ / ("out" + std::to_string(runs_))).string(); }
    std::string err() const { return (dir_ / ("err" + std::to_string(runs_))).string(); }

    TempDir dir_{"record-area"};
    const fs::path file_ = dir_ / "area.mp4";
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<Client> client_;
    int runs_ = 0;
};

// A rectangle of odd size: a file of that size rounded down to even, with
// the rectangle's four quarters in their places in every picture.
TEST_F(RecordArea, RegionGivesThatRectangleAtItsEvenSize) {
    // 301 x 201 from 101,51: quarters of 150 x 100 around 251,151.
    client_->fill(101, 51, 150, 100, kWhite);
    client_->fill(251, 51, 151, 100, kBlack);
    client_->fill(101, 151, 150, 101, kLight);
    client_->fill(251, 151, 151, 101, kDark);
    client_->sync();
    const ProgramRun run =
        trevalo({"--region", "101,51,301,201", "--seconds", "2", "--output", file_.string()});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.lastLine(), file_.string());

    const ProbedFile f = probeFile(file_.string(), true);
    ASSERT_EQ(f.error, "");
    const int v = f.streamOf("h264");
    ASSERT_GE(v, 0);
    EXPECT_EQ(f.streams[v].width, 300);
    EXPECT_EQ(f.streams[v].height, 200);
    EXPECT_EQ(f.decodeErrors, 0);
    ASSERT_GT(f.lumas.size(), 5u);
    // Kept a few pixels from the edges between the quarters.
    const std::vector<Spot> spots = {{5, 5, kWhite},    {75, 25, kWhite},  {140, 40, kWhite},
                                     {160, 5, kBlack},  {225, 25, kBlack}, {290, 90, kBlack},
                                     {5, 110, kLight},  {10, 190, kLight}, {170, 110, kDark},
                                     {225, 150, kDark}, {290, 190, kDark}};
    for (size_t i = 0; i < f.lumas.size(); ++i)
        EXPECT_EQ(missedSpot(f.lumas[i], 300, spots), "") << "picture " << i;
}

// A window that moves and is then resized during the recording: every
// picture shows the window, at first as it is, after the resize fitted
// between black bars; a capture left at the old place would show the root.
TEST_F(RecordArea, WindowIsFollowedAndFitted) {
    const xcb_window_t window = client_->window(10, 10, 400, 300, kDark, kLight);
    const pid_t pid = start({"--window", hexId(window), "--output", file_.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(recording());
    std::this_thread::sleep_for(milliseconds(1200));
    client_->configure(window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {230, 170});
    std::this_thread::sleep_for(milliseconds(1200));
    // 600 x 300 into 400 x 300: 400 x 200 between bars of 50 rows.
    client_->configure(window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT,
                       {20, 90, 600, 300});
    std::this_thread::sleep_for(milliseconds(1500));
    kill(pid, SIGINT);
    const ProgramRun run = finish(pid);
    ASSERT_EQ(run.exitCode(), 0) << run.err;

    const ProbedFile f = probeFile(file_.string(), true);
    ASSERT_EQ(f.error, "");
    const int v = f.streamOf("h264");
    ASSERT_GE(v, 0);
    EXPECT_EQ(f.streams[v].width, 400);
    EXPECT_EQ(f.streams[v].height, 300);
    EXPECT_EQ(f.decodeErrors, 0);
    const std::vector<Spot> asItIs = {{100, 75, kLight},
                                      {190, 140, kLight},
                                      {300, 75, kDark},
                                      {300, 225, kDark},
                                      {10, 225, kDark}};
    // The child keeps its 200 x 150: 133 x 100 in the fitted picture.
    const std::vector<Spot> fitted = {{300, 20, kBlack},  {300, 290, kBlack}, {50, 90, kLight},
                                      {125, 140, kLight}, {300, 150, kDark},  {390, 240, kDark}};
    size_t before = 0;
    size_t after = 0;
    for (size_t i = 0; i < f.lumas.size(); ++i) {
        const std::string whole = missedSpot(f.lumas[i], 400, asItIs);
        const std::string inBars = missedSpot(f.lumas[i], 400, fitted);
        if (whole.empty() && after == 0) {
            ++before;
        } else if (inBars.empty()) {
            ++after;
        } else {
            ADD_FAILURE() << "picture " << i << " of " << f.lumas.size() << ": " << whole << "; "
                          << inBars;
        }
    }
    // About 2.4 s before the resize and 1.5 s after it, at 10 pictures a second.
    EXPECT_GT(before, 15u);
    EXPECT_GT(after, 8u);
}

struct Closing {
    const char* name;
    bool destroy;  // else unmapped
};

void PrintTo(const Closing& c, std::ostream* os) {
    *os << c.name;
}

class RecordWindowClosing : public RecordArea, public ::testing::WithParamInterface<Closing> {};

// The window goes while it is recorded: the recording ends by itself, says
// why, and its file is finished and named (exit status 3: stopped early,
// file kept).
TEST_P(RecordWindowClosing, EndsTheRecordingAndKeepsTheFile) {
    const xcb_window_t window = client_->window(50, 50, 200, 160, kDark, kLight);
    const pid_t pid = start({"--window", std::to_string(window), "--output", file_.string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(recording());
    std::this_thread::sleep_for(milliseconds(1500));
    GetParam().destroy ? xcb_destroy_window(client_->conn(), window)
                       : xcb_unmap_window(client_->conn(), window);
    client_->sync();
    const ProgramRun run = finish(pid);
    EXPECT_EQ(run.exitCode(), 3) << run.err;
    EXPECT_NE(run.err.find("trevalo: the recording stopped: the window " + hexId(window) +
                           " was closed\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.lastLine(), file_.string()) << run.out;
    EXPECT_GT(platform::mediaDuration(file_.string()), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordWindowClosing,
                         ::testing::Values(Closing{"Destroyed", true}, Closing{"Unmapped", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "{window}": a window that exists
    int exitCode;
    std::string words;  // "{display}": the display's name
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class RecordAreaRefusals : public RecordArea, public ::testing::WithParamInterface<Refusal> {};

// Bad values are usage errors; an area that cannot be recorded is refused at
// the start. Either way the reason is told and no file is made.
TEST_P(RecordAreaRefusals, SayWhyAndMakeNoFile) {
    const Refusal& c = GetParam();
    const xcb_window_t window = client_->window(5, 5, 50, 50, kDark, kLight);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "{window}") a = hexId(window);
    }
    const ProgramRun run = trevalo(args);
    EXPECT_EQ(run.exitCode(), c.exitCode) << run.err;
    std::string words = c.words;
    if (const size_t at = words.find("{display}"); at != std::string::npos)
        words.replace(at, 9, xvfb_->display());
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    EXPECT_EQ(run.lastLine(), "") << run.out;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir_ / "home" / "Documents", ec) || ec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAreaRefusals,
    ::testing::Values(Refusal{"ThreeNumbers", {"--region", "1,2,3"}, 2, "--region takes X,Y,W,H"},
                      Refusal{"FiveNumbers", {"--region", "1,2,3,4,5"}, 2, "not \"1,2,3,4,5\""},
                      Refusal{"NoWidth", {"--region", "0,0,0,10"}, 2, "the size at least 1 x 1"},
                      Refusal{"Words", {"--region", "a,b,c,d"}, 2, "--region takes X,Y,W,H"},
                      Refusal{"NotHex", {"--window", "0xnope"}, 2, "--window takes an X window id"},
                      Refusal{"ZeroWindow", {"--window", "0"}, 2, "--window takes an X window id"},
                      Refusal{"Both",
                              {"--region", "0,0,10,10", "--window", "{window}"},
                              2,
                              "only one of --region and --window can be given"},
                      Refusal{"OnePixelWide",
                              {"--region", "0,0,1,10"},
                              1,
                              "cannot record: the region 0,0 of 1 x 10 is too small to record"},
                      Refusal{
                          "OffTheScreen",
                          {"--region", "640,0,100,100"},
                          1,
                          "cannot record: the region 640,0 of 100 x 100 lies outside the screen of "
                          "{display}, which is 640 x 480"},
                      Refusal{"NoSuchWindow",
                              {"--window", "0x1fffffff"},
                              1,
                              "cannot record: no window 0x1fffffff on display {display}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trevalo::test
