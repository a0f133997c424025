// `trevalo record` as a user runs it, on a private X display: names that
// never overwrite, the encoder's files cleaned up, signals that finish the
// file, and failures that say why with a non-zero status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "FakeHttpServer.h"
#include "MediaInfo.h"
#include "ProgramRun.h"
#include "SettingsStore.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &tm);
    return text;
}

bool playable(const std::string& path) {
    return platform::mediaDuration(path) > 0.5;
}

class RecordCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = std::make_unique<XvfbServer>(XvfbOptions{320, 240, 24, true});
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        home_ = dir_ / "home";
    }

    // The environment of a user's shell: the display, the program's home,
    // no sound server and no platform server (a closed loopback port).
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> e{"DISPLAY=" + xvfb_->display(), "TREVALO_HOME=" + home_.string(),
                                   "HOME=" + dir_.path().string(),
                                   "PULSE_SERVER=unix:" + (dir_ / "no-sound-server").string(),
                                   "TREVALO_PLATFORM_HOST=127.0.0.1:9"};
        // An extra entry replaces one of the same name.
        for (const std::string& x : extra) {
            const std::string name = x.substr(0, x.find('=') + 1);
            std::erase_if(e, [&](const std::string& y) { return y.starts_with(name); });
            e.push_back(x);
        }
        return e;
    }

    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                int n) {
        std::vector<std::string> argv{(programFolder() / "trevalo").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawnProgram(argv, env(extraEnv), out(n), err(n));
    }

    ProgramRun finish(pid_t pid, int n) { return waitForRun(pid, out(n), err(n)); }

    ProgramRun trevalo(const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv = {}) {
        const int n = runs_++;
        return finish(start(args, extraEnv, n), n);
    }

    std::string out(int n) const { return (dir_ / ("out" + std::to_string(n))).string(); }
    std::string err(int n) const { return (dir_ / ("err" + std::to_string(n))).string(); }

    // The encoder's folder holds nothing once no recording runs.
    void expectNoEncoderFiles() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home_ / "tmp", ec)) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }

    TempDir dir_{"record-command"};
    fs::path home_;
    std::unique_ptr<XvfbServer> xvfb_;
    int runs_ = 0;
};

TEST_F(RecordCommand, NamesNeverOverwriteAndNothingIsLeftInTmp) {
    const fs::path docs = home_ / "Documents";
    const std::string day = today();

    ProgramRun first = trevalo({"record", "--seconds", "2"});
    ASSERT_EQ(first.exitCode(), 0) << first.err;
    EXPECT_EQ(first.lastLine(), (docs / (day + "001.mp4")).string());
    expectNoEncoderFiles();

    // The stored counter is lost: the folder still tells which names are taken.
    ASSERT_TRUE(fs::remove(home_ / "settings.ini"));
    ProgramRun second = trevalo({"record", "--seconds", "2"});
    ASSERT_EQ(second.exitCode(), 0) << second.err;
    EXPECT_EQ(second.lastLine(), (docs / (day + "002.mp4")).string());

    // A file of the user's under the next name is kept as it is.
    const fs::path kept = docs / (day + "003.mp4");
    std::ofstream(kept) << "keep";
    ProgramRun third = trevalo({"record", "--seconds", "2"});
    ASSERT_EQ(third.exitCode(), 0) << third.err;
    EXPECT_EQ(third.lastLine(), (docs / (day + "004.mp4")).string());
    EXPECT_EQ(readText(kept), "keep");

    for (const ProgramRun* r : {&first, &second, &third})
        EXPECT_TRUE(playable(r->lastLine())) << r->lastLine();
    expectNoEncoderFiles();
}

TEST_F(RecordCommand, OutputWritesWhereItIsToldAndReplacesNothing) {
    const fs::path chosen = dir_ / "elsewhere" / "talk.mp4";
    fs::create_directories(chosen.parent_path());
    ProgramRun run = trevalo({"record", "--seconds", "1", "--output", chosen.string()});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    EXPECT_EQ(run.lastLine(), chosen.string());
    EXPECT_TRUE(playable(chosen.string()));
    const auto size = fs::file_size(chosen);

    run = trevalo({"record", "--seconds", "1", "--output", chosen.string()});
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_NE(run.err.find("File exists"), std::string::npos) << run.err;
    EXPECT_EQ(fs::file_size(chosen), size) << "the earlier recording was touched";

    run = trevalo({"record", "--output"});
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_NE(run.err.find("--output needs a value"), std::string::npos) << run.err;
}

TEST_F(RecordCommand, TwoStartsAtTheSameInstantGetTwoFiles) {
    const pid_t a = start({"record", "--seconds", "3"}, {}, 0);
    const pid_t b = start({"record", "--seconds", "3"}, {}, 1);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const ProgramRun ra = finish(a, 0);
    const ProgramRun rb = finish(b, 1);
    ASSERT_EQ(ra.exitCode(), 0) << ra.err;
    ASSERT_EQ(rb.exitCode(), 0) << rb.err;
    EXPECT_NE(ra.lastLine(), rb.lastLine());
    EXPECT_TRUE(playable(ra.lastLine())) << ra.lastLine();
    EXPECT_TRUE(playable(rb.lastLine())) << rb.lastLine();
    expectNoEncoderFiles();
}

TEST_F(RecordCommand, EveryStopSignalFinishesTheFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const int n = runs_++;
        const pid_t pid = start({"record"}, {}, n);
        ASSERT_GT(pid, 0);
        // Once the file exists the recording runs.
        ASSERT_TRUE(eventually([&] { return recordingBegun(home_ / "Documents"); }));
        std::this_thread::sleep_for(seconds(2));
        kill(pid, signal);
        const ProgramRun run = finish(pid, n);
        ASSERT_EQ(run.exitCode(), 0) << run.err;
        EXPECT_TRUE(playable(run.lastLine())) << run.lastLine();
        fs::remove_all(home_ / "Documents");
    }
}

// SIGUSR1 pauses and resumes; --seconds counts the recorded time only, so
// a 3 s recording with a 2 s pause lasts 3 s and takes about 5.
TEST_F(RecordCommand, SigUsr1PausesAndTheFileLeavesThePauseOut) {
    const pid_t pid = start({"record", "--seconds", "3"}, {}, 0);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return recordingBegun(home_ / "Documents"); }));
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds(1));
    kill(pid, SIGUSR1);
    std::this_thread::sleep_for(seconds(2));
    kill(pid, SIGUSR1);
    const ProgramRun run = finish(pid, 0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    const size_t paused = run.err.find("trevalo: paused\n");
    EXPECT_NE(paused, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("trevalo: resumed\n", paused), std::string::npos) << run.err;
    EXPECT_GT(took, 4.5);
    EXPECT_NEAR(platform::mediaDuration(run.lastLine()), 3.0, 0.3) << run.lastLine();
}

// The usage events kept in the program's settings: (event id, action type).
std::vector<std::pair<std::string, int>> savedEvents(const fs::path& home) {
    SettingsStore settings(home / "settings.ini");
    std::vector<std::pair<std::string, int>> events;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(QByteArray::fromStdString(settings.stringForKey("saved_events")))
             .array()) {
        events.emplace_back(v["event_id"].toString().toStdString(), v["action_type"].toInt());
    }
    return events;
}

TEST_F(RecordCommand, RecordingsCountAndTheirEventsSurviveAKill) {
    static int argc = 1;
    static char name[] = "record_command_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

    // Killed while recording, with the platform unreachable: the start is kept.
    const int n = runs_++;
    const pid_t pid = start({"record"}, {}, n);
    ASSERT_TRUE(eventually([&] { return savedEvents(home_).size() == 1; }));
    kill(pid, SIGKILL);
    finish(pid, n);
    auto saved = savedEvents(home_);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, 0);

    // A finished recording: its start and its stop, with one id.
    ProgramRun run = trevalo({"record", "--seconds", "1"});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    saved = savedEvents(home_);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].first, saved[2].first);
    EXPECT_EQ(saved[1].second, 0);
    EXPECT_EQ(saved[2].second, 1);

    // The next recording with the platform up sends them all, its own last.
    FakeHttpServer server;
    ASSERT_TRUE(server.ok());
    server.answer("/index.php/Data/eventRecord", FakeAnswer::json(R"({"status":1,"info":""})"));
    run = trevalo({"record", "--seconds", "1"}, {"TREVALO_PLATFORM_HOST=" + server.hostPort()});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    const auto requests = server.requestsTo("/index.php/Data/eventRecord");
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].field("message_id"), saved[i].first);
        EXPECT_EQ(requests[i].field("action_type"), std::to_string(saved[i].second));
    }
    EXPECT_EQ(requests[3].field("message_id"), requests[4].field("message_id"));
    for (const auto& r : requests) {
        EXPECT_EQ(r.field("device_id"), requests[0].field("device_id"));
        EXPECT_EQ(r.field("user_id"), "000000");
        EXPECT_EQ(r.field("event_type"), "2");
    }
    EXPECT_TRUE(savedEvents(home_).empty());
}

struct FailureCase {
    const char* name;
    std::vector<std::string> env;  // the situation
    std::string words;             // what the message must say
    bool startRefused;             // refused at once, or stopped while it ran
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordFailures : public RecordCommand, public ::testing::WithParamInterface<FailureCase> {};

// The file system's answer is faked with the FailFiles library (LD_PRELOAD):
// tests run as root, for whom no folder is read-only.
std::vector<std::string> failing(const std::string& path, const std::string& on, int error,
                                 long long after = 0) {
    return {"LD_PRELOAD=" + (programFolder() / "libtrevalo_test_failfiles.so").string(),
            "TREVALO_FAIL_PATH=" + path, "TREVALO_FAIL_ON=" + on,
            "TREVALO_FAIL_ERRNO=" + std::to_string(error),
            "TREVALO_FAIL_AFTER=" + std::to_string(after)};
}

// The file system of `path` reports `bytes` free.
std::vector<std::string> freeSpace(const std::string& path, long long bytes) {
    return {"LD_PRELOAD=" + (programFolder() / "libtrevalo_test_failfiles.so").string(),
            "TREVALO_FAIL_PATH=" + path, "TREVALO_FAIL_FREE=" + std::to_string(bytes)};
}

TEST_P(RecordFailures, SayWhyAndNeverOfferAnUnplayableFile) {
    const FailureCase& c = GetParam();
    std::vector<std::string> extra = c.env;
    for (std::string& e : extra) {
        // A home path longer than the engine takes.
        if (e == "LONG_HOME") e = "TREVALO_HOME=" + (dir_ / std::string(250, 'h')).string();
    }
    const ProgramRun run = trevalo({"record", "--seconds", "4"}, extra);
    EXPECT_NE(run.exitCode(), 0);
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.startRefused ? "cannot record" : "the recording stopped"),
              std::string::npos)
        << run.err;
    // Standard output names no file: none of them plays.
    EXPECT_EQ(run.lastLine(), "") << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RecordFailures,
    ::testing::Values(FailureCase{"ReadOnlyFolder", failing("/Documents/", "open", EROFS),
                                  "Read-only file system", true},
                      FailureCase{"ForbiddenFolder", failing("/Documents/", "open", EACCES),
                                  "Permission denied", true},
                      FailureCase{"LongHomePath", {"LONG_HOME"}, "File name too long", true},
                      FailureCase{"DiskFullWhileWriting",
                                  failing("/Documents/", "write", ENOSPC, 30000), "磁盘空间不足",
                                  false},
                      FailureCase{"DiskFullForTheEncoder", failing("/tmp/rec-", "write", ENOSPC),
                                  "磁盘空间不足", false},
                      // A minute of the common quality is about 6 MB.
                      FailureCase{"LessThanAMinuteOfSpace", freeSpace("/Documents", 3000000),
                                  "not enough free space in ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a full disk leaves: the file finished where its index still fits, or
// kept with its journal for `trevalo recover` where it does not.
struct DiskFullCase {
    const char* name;
    std::string failingPath;  // under the documents folder
    long long fitting;        // bytes that still fit
    bool finished;            // the file plays at once
};

void PrintTo(const DiskFullCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskFull : public RecordCommand, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFull, StopsSoonAndKeepsWhatFitted) {
    const DiskFullCase& c = GetParam();
    const fs::path docs = home_ / "Documents";
    const fs::path file = docs / "talk.mp4";
    const fs::path journal = docs / ".talk.mp4.journal";
    fs::create_directories(docs);
    // Far longer than the space lasts: the failure ends the run.
    const ProgramRun run =
        trevalo({"record", "--seconds", "60", "--output", file.string()},
                failing((docs / c.failingPath).string(), "write", ENOSPC, c.fitting));
    EXPECT_EQ(run.exitCode(), 3) << run.err;
    EXPECT_NE(run.err.find("the recording stopped: the video could not be written: 磁盘空间不足"),
              std::string::npos)
        << run.err;
    if (c.finished) {
        EXPECT_EQ(run.lastLine(), file.string()) << run.out;
        EXPECT_TRUE(playable(file.string()));
        EXPECT_FALSE(fs::exists(journal));
    } else {
        EXPECT_EQ(run.lastLine(), "") << run.out;
        EXPECT_NE(run.err.find("`trevalo recover " + file.string() + "`"), std::string::npos)
            << run.err;
        ASSERT_TRUE(fs::exists(journal));
        // Space is free again.
        const ProgramRun recover = trevalo({"recover", file.string()});
        EXPECT_EQ(recover.exitCode(), 0) << recover.out << recover.err;
        EXPECT_TRUE(playable(file.string()));
        EXPECT_FALSE(fs::exists(journal));
    }
    expectNoEncoderFiles();
}

// About 30 kB of file and 1.2 kB of journal a second on this display.
INSTANTIATE_TEST_SUITE_P(
    Writes, DiskFull,
    ::testing::Values(DiskFullCase{"TheJournal", ".talk.mp4.journal", 3000, true},
                      DiskFullCase{"TheFileAndItsIndex", "talk.mp4", 100000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The encoder's folders of runs that died go at the next start, even one
// that records nothing; a running process's folder stays.
TEST_F(RecordCommand, StartRemovesTheWorkOfDeadRuns) {
    const fs::path dead = home_ / "tmp" / "rec-99999999-a1b2c3";
    const fs::path running = home_ / "tmp" / ("rec-" + std::to_string(getpid()) + "-d4e5f6");
    fs::create_directories(dead);
    fs::create_directories(running);
    std::ofstream(dead / "capture1.mp4") << "stale";
    const ProgramRun run = trevalo({"record", "--seconds", "1"}, freeSpace("/Documents", 1000000));
    EXPECT_EQ(run.exitCode(), 1) << run.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(running));
    fs::remove_all(running);
}

TEST_F(RecordCommand, ALostXServerStopsTheRecordingAndSaysSo) {
    const pid_t pid = start({"record"}, {}, 0);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(seconds(3));
    xvfb_.reset();  // killed
    const ProgramRun run = finish(pid, 0);
    EXPECT_EQ(run.exitCode(), 3) << run.err;
    EXPECT_NE(run.err.find("the recording stopped: the screen cannot be captured"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("X server"), std::string::npos) << run.err;
    // What was recorded before is kept and plays.
    EXPECT_TRUE(playable(run.lastLine())) << run.out;
}

// `trevalo` with the window running already: the second start asks the first
// to raise its window and ends; the first takes the request.
TEST_F(RecordCommand, ASecondStartRaisesTheRunningWindow) {
    const pid_t first = start({}, {"QT_QPA_PLATFORM=xcb"}, 0);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(home_ / ".instance.lock"); }));
    const ProgramRun second = trevalo({}, {"QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(second.exitCode(), 0) << second.err;
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    EXPECT_TRUE(eventually([&] {
        return readText(err(0)).find("a second start asked for the window") != std::string::npos;
    }));
    kill(first, SIGTERM);
    const ProgramRun firstRun = finish(first, 0);
    EXPECT_EQ(firstRun.exitCode(), 0) << firstRun.err;
}

struct LiveCase {
    const char* name;
    std::string url;  // {silent}: the silent server's address
    std::string words;
};

void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveFailures : public RecordCommand, public ::testing::WithParamInterface<LiveCase> {};

// Every problem of a live address is named, within the connection timeout
// (1 s here, as a setting).
TEST_P(LiveFailures, NameTheAddressProblem) {
    const LiveCase& c = GetParam();
    SilentServer silent(SilentServer::Mode::kAccepts);
    ASSERT_EQ(silent.error(), "");
    // A port nothing listens on: one just closed.
    const int closedPort = [] {
        SilentServer s(SilentServer::Mode::kHangsUp);
        return s.port();
    }();
    std::string url = c.url;
    if (url == "{silent}") url = silent.url();
    if (url == "{closed}") url = "rtmp://127.0.0.1:" + std::to_string(closedPort) + "/torvane/tv";
    fs::create_directories(home_);
    std::ofstream(home_ / "settings.ini") << "[General]\nlive_connect_timeout=1\n";

    const ProgramRun run = trevalo({"live", url});
    EXPECT_EQ(run.exitCode(), 1) << run.err;
    EXPECT_NE(run.err.find("cannot record: cannot publish to " + url), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LiveFailures,
    ::testing::Values(LiveCase{"NothingListens", "{closed}", "nothing listens at 127.0.0.1:"},
                      LiveCase{"NoScheme", "127.0.0.1/torvane/tv", "no rtmp:// scheme"},
                      LiveCase{"BadPort", "rtmp://127.0.0.1:99999/torvane/tv",
                               "the port in the URL is not a number from 1 to 65535"},
                      LiveCase{"NoMarker", "rtmp://127.0.0.1/live/stream",
                               "must contain \"torvane\" and \"tv\""},
                      LiveCase{"NoAnswer", "{silent}", "did not answer within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while the server keeps the connection attempt waiting ends the
// program then, not at the connection timeout.
TEST_F(RecordCommand, CtrlCEndsALiveConnectionAttempt) {
    SilentServer silent(SilentServer::Mode::kAccepts);
    ASSERT_EQ(silent.error(), "");
    const pid_t pid = start({"live", silent.url()}, {}, 0);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return silent.accepted() > 0; }));
    kill(pid, SIGINT);
    const ProgramRun run = finish(pid, 0);
    EXPECT_NE(run.exitCode(), 0);
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("did not answer"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace trevalo::test
