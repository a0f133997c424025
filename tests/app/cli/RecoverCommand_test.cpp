// `trevalo recover` as a user runs it after a recording's process was
// killed: the file plays again, and a recording still running is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaProbe.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class RecoverCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = std::make_unique<XvfbServer>(XvfbOptions{320, 240, 24, true});
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        home_ = dir_ / "home";
        docs_ = home_ / "Documents";
    }

    // A user's shell on the private display, without sound server or
    // platform server.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + xvfb_->display(), "TREVALO_HOME=" + home_.string(),
                "HOME=" + dir_.path().string(),
                "PULSE_SERVER=unix:" + (dir_ / "no-sound-server").string(),
                "TREVALO_PLATFORM_HOST=127.0.0.1:9"};
    }

    pid_t start(const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv{(programFolder() / "trevalo").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env();
        e.insert(e.end(), extraEnv.begin(), extraEnv.end());
        const int n = runs_++;
        const pid_t pid = spawnProgram(argv, e, out(n), err(n));
        runOf_[pid] = n;
        return pid;
    }

    ProgramRun finish(pid_t pid) {
        const int n = runOf_.at(pid);
        ProgramRun run;
        run.status = waitForChild(pid, seconds(120));
        run.out = readText(out(n));
        run.err = readText(err(n));
        return run;
    }

    ProgramRun trevalo(const std::vector<std::string>& args) { return finish(start(args)); }

    // The recording that a running `trevalo record` writes, once its
    // journal holds more than `journalBytes` (by default: packets).
    fs::path liveRecording(uintmax_t journalBytes = 200) const {
        fs::path found;
        eventually([&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(docs_, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(".") && name.ends_with(".mp4.journal") &&
                    entry.file_size(ec) >= journalBytes && !ec) {
                    found =
                        docs_ / name.substr(1, name.size() - 1 - std::string(".journal").size());
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string out(int n) const { return (dir_ / ("out" + std::to_string(n))).string(); }
    std::string err(int n) const { return (dir_ / ("err" + std::to_string(n))).string(); }

    TempDir dir_{"recover-command"};
    fs::path home_;
    fs::path docs_;
    std::unique_ptr<XvfbServer> xvfb_;
    int runs_ = 0;
    std::map<pid_t, int> runOf_;  // the outputs' number of each child
};

// How a recording's process dies a few seconds in: killed from outside, or a
// fault of its own (a write through a null pointer, made by the test library
// loaded into it).
struct Death {
    const char* name;
    int signal;  // the signal it ends with
    bool fault;  // from within, after about 6 s
};

void PrintTo(const Death& d, std::ostream* os) {
    *os << d.name;
}

class InterruptedRecording : public RecoverCommand, public ::testing::WithParamInterface<Death> {};

// `trevalo recover` turns the file into one that plays, every frame decodes,
// and it lasts about as long as the process recorded.
TEST_P(InterruptedRecording, PlaysAfterRecovery) {
    const Death& d = GetParam();
    std::vector<std::string> extra;
    if (d.fault) {
        extra = {"LD_PRELOAD=" + (programFolder() / "libtrevalo_test_failfiles.so").string(),
                 "TREVALO_CRASH_AFTER=6"};
    }
    const pid_t pid = start({"record", "--seconds", "60"}, extra);
    const fs::path mp4 = liveRecording();
    ASSERT_FALSE(mp4.empty());
    const auto started = std::chrono::steady_clock::now();
    if (!d.fault) {
        std::this_thread::sleep_for(seconds(5));
        kill(pid, SIGKILL);
    }
    const ProgramRun died = finish(pid);
    // The journal existed before, so the process ran at least this long.
    const double ran =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(WIFSIGNALED(died.status)) << died.status;
    EXPECT_EQ(WTERMSIG(died.status), d.signal);
    ASSERT_NE(probeFile(mp4.string()).error, "") << "the killed file should have no index";

    const ProgramRun run = trevalo({"recover"});
    ASSERT_EQ(run.exitCode(), 0) << run.out << run.err;
    EXPECT_NE(run.out.find("recovered " + mp4.string() + ": "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("H.264 320x240"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(docs_ / ("." + mp4.filename().string() + ".journal")));

    const ProbedFile f = probeFile(mp4.string());
    ASSERT_EQ(f.error, "");
    ASSERT_GE(f.streamOf("h264"), 0);
    ASSERT_GE(f.streamOf("aac"), 0);
    EXPECT_EQ(f.decodeErrors, 0);
    const auto video = f.packetsOf(f.streamOf("h264"));
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(static_cast<size_t>(f.decodedVideoFrames), video.size());
    EXPECT_GE(f.pictures.back().first - f.pictures.front().first, ran - 2.0);

    // Nothing is left to recover.
    const ProgramRun again = trevalo({"recover"});
    EXPECT_EQ(again.exitCode(), 0) << again.err;
    EXPECT_NE(again.out.find("no interrupted recording"), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Deaths, InterruptedRecording,
                         ::testing::Values(Death{"Killed", SIGKILL, false},
                                           Death{"Crashed", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed before its first second was saved: the journal names no packet, so
// there is nothing to recover. The empty file goes with its journal, once,
// and the library is left without a broken entry.
TEST_F(RecoverCommand, KilledInTheFirstSecondLeavesNothing) {
    const pid_t pid = start({"record", "--seconds", "60"});
    const fs::path mp4 = liveRecording(8);
    kill(pid, SIGKILL);
    finish(pid);
    ASSERT_FALSE(mp4.empty());
    const fs::path journal = docs_ / ("." + mp4.filename().string() + ".journal");
    ASSERT_EQ(fs::file_size(journal), 8u) << "the kill came after the first save";

    const ProgramRun run = trevalo({"recover"});
    EXPECT_EQ(run.exitCode(), 0) << run.out << run.err;
    EXPECT_NE(run.out.find(mp4.string() +
                           ": the recording ended before its first second was saved: nothing to "
                           "recover, the empty file is removed"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(mp4));
    EXPECT_FALSE(fs::exists(journal));

    const ProgramRun again = trevalo({"recover"});
    EXPECT_EQ(again.exitCode(), 0) << again.err;
    EXPECT_NE(again.out.find("no interrupted recording"), std::string::npos) << again.out;
}

// A second process never touches a recording that is still running; the
// recording then finishes as usual and leaves no journal.
TEST_F(RecoverCommand, LiveRecordingIsLeftAlone) {
    const pid_t pid = start({"record", "--seconds", "60"});
    const fs::path mp4 = liveRecording();
    ASSERT_FALSE(mp4.empty());

    const ProgramRun scan = trevalo({"recover"});
    EXPECT_EQ(scan.exitCode(), 0) << scan.err;
    EXPECT_NE(scan.out.find("a running recording is writing it"), std::string::npos) << scan.out;
    const ProgramRun named = trevalo({"recover", mp4.string()});
    EXPECT_EQ(named.exitCode(), 1) << named.out;
    EXPECT_TRUE(fs::exists(docs_ / ("." + mp4.filename().string() + ".journal")));

    kill(pid, SIGINT);
    const ProgramRun recorded = finish(pid);
    ASSERT_EQ(recorded.exitCode(), 0) << recorded.err;
    EXPECT_EQ(recorded.lastLine(), mp4.string());
    EXPECT_FALSE(fs::exists(docs_ / ("." + mp4.filename().string() + ".journal")));
    const ProbedFile f = probeFile(mp4.string());
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.decodeErrors, 0);
}

}  // namespace
}  // namespace trevalo::test
