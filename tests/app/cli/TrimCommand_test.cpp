// `trevalo trim` as a user runs it: the new file's path as the last line, a
// second trim of the result, usage errors and failures that say why, and a
// full disk that leaves the earlier result in place.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaInfo.h"
#include "Mp4Inspect.h"
#include "ProgramRun.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;

// Returns the bare file names directly inside folder, sorted, so a test can compare the whole
// listing with one expected vector whatever order the directory gives them in.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh work folder holding one copy of a recording the suite encodes once. It
// runs the trevalo binary as a child process and captures its output through files.
class TrimCommand : public ::testing::Test {
  protected:
    // A 12 s recording of a 30 frames per second picture with sound, made by
    // the ffmpeg command line, named with an upper-case extension.
    static void SetUpTestSuite() {
        // dir_ and made_ are static, so the ffmpeg encode runs once for the whole suite and each
        // test only copies its result.
        dir_ = new TempDir("trim-command");
        const std::string made = (dir_->path() / "made.mp4").string();
        // ffmpeg is found through the PATH given here. Both of its output streams go to one log,
        // which SetUp prints if the encode failed.
        const pid_t pid =
            spawnProgram({"ffmpeg", "-nostdin", "-v",      "error",
                          "-f",     "lavfi",    "-i",      "testsrc2=s=320x240:r=30:d=12",
                          "-f",     "lavfi",    "-i",      "sine=f=440:d=12",
                          "-c:v",   "libx264",  "-preset", "ultrafast",
                          "-bf",    "0",        "-g",      "60",
                          "-c:a",   "aac",      made},
                         {"PATH=/usr/bin:/bin"}, made + ".log", made + ".log");
        // A pid of zero or below means nothing started and counts as status -1. made_ is true only
        // for a non-negative status, a normal exit and exit code 0.
        const int status = pid > 0 ? waitForChild(pid, std::chrono::minutes(2)) : -1;
        made_ = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        // Without the encoded source, every test stops here and shows the ffmpeg log.
        ASSERT_TRUE(made_) << readText(dir_->path() / "made.mp4.log");
        // The copy is named REC.MP4, so the tests also cover how an upper-case extension turns
        // into the derived names.
        source_ = (work_ / "REC.MP4").string();
        fs::copy_file(dir_->path() / "made.mp4", source_);
    }

    ProgramRun trevalo(const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv{(programFolder() / "trevalo").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // HOME and TREVALO_HOME point into the suite folder, so whatever the program keeps under
        // them lands there; extraEnv entries are appended after them.
        std::vector<std::string> env{"HOME=" + dir_->path().string(),
                                     "TREVALO_HOME=" + (dir_->path() / "home").string()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const std::string out = (dir_->path() / ("out" + std::to_string(runs_))).string();
        // runs_ is read for out and incremented for err, so both files of one run share a number:
        // out0 and err0 first, then out1 and err1.
        const std::string err = (dir_->path() / ("err" + std::to_string(runs_++))).string();
        ProgramRun run;
        run.status = waitForChild(spawnProgram(argv, env, out, err), std::chrono::seconds(60));
        run.out = readText(out);
        run.err = readText(err);
        // The capture files are deleted once read. runs_ starts at 0 in each test's new fixture,
        // so the next test reuses the same names in the shared folder.
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    static TempDir* dir_;
    static bool made_;
    TempDir work_{"trim-command-work"};
    std::string source_;
    int runs_ = 0;
};

TempDir* TrimCommand::dir_ = nullptr;
bool TrimCommand::made_ = false;

TEST_F(TrimCommand, WritesTheCutBesideTheSourceAndCutsItAgain) {
    const ProgramRun first = trevalo({"trim", source_, "--from", "2.5", "--to", "8"});
    ASSERT_EQ(first.exitCode(), 0) << first.err;
    // The default output sits beside the source: _cut is added to the stem and the extension
    // becomes a lower-case .mp4.
    const fs::path once = work_ / "REC_cut.mp4";
    EXPECT_EQ(first.lastLine(), once.string());
    EXPECT_NE(first.err.find("trimming 100%"), std::string::npos) << first.err;
    // 8 − 2.5 gives 5.5 s, with a tolerance of one frame at 30 fps, about 0.033 s.
    EXPECT_NEAR(platform::mediaDuration(once), 5.5, 1.0 / 30);

    // Trimming the cut adds a second _cut; the range 1 to 3 gives 2.0 s.
    const ProgramRun second = trevalo({"trim", once.string(), "--from", "1", "--to", "3"});
    ASSERT_EQ(second.exitCode(), 0) << second.err;
    const fs::path twice = work_ / "REC_cut_cut.mp4";
    EXPECT_EQ(second.lastLine(), twice.string());
    EXPECT_NEAR(platform::mediaDuration(twice), 2.0, 1.0 / 30);

    const ProgramRun named =
        trevalo({"trim", source_, "--from", "0", "--to", "1", "-o", (work_ / "x.mp4").string()});
    ASSERT_EQ(named.exitCode(), 0) << named.err;
    EXPECT_EQ(named.lastLine(), (work_ / "x.mp4").string());
    // The exact listing shows that no temporary or partial file is left beside the source and the
    // three outputs.
    EXPECT_EQ(namesIn(work_.path()),
              (std::vector<std::string>{"REC.MP4", "REC_cut.mp4", "REC_cut_cut.mp4", "x.mp4"}));
    // The source must still match the suite's encode byte for byte, so trimming never alters its
    // input.
    EXPECT_TRUE(readBytes(source_) == readBytes((dir_->path() / "made.mp4").string()));
}

TEST_F(TrimCommand, HelpAndBadArgumentsSayHow) {
    const ProgramRun help = trevalo({"trim", "--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_NE(help.out.find("usage: trevalo trim FILE --from SECONDS --to SECONDS [-o OUT]"),
              std::string::npos)
        << help.out;

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"trim"}, "no FILE"},
        {{"trim", source_, "--from", "1"}, "--from and --to are both needed"},
        {{"trim", source_, "--from", "abc", "--to", "2"}, "takes a number of seconds"},
        {{"trim", source_, "--from", "-1", "--to", "2"}, "takes a number of seconds"},
        {{"trim", source_, "--from", "3", "--to", "2"}, "--to comes before --from"},
        {{"trim", source_, "--from", "1", "--to"}, "--to needs a value"},
        {{"trim", source_, "--speed", "2"}, "unknown option --speed"},
        {{"trim", source_, source_, "--from", "1", "--to", "2"}, "one FILE only"},
    };
    // Every bad invocation must exit with 2, name its own problem on stderr, repeat the usage line
    // there and print nothing on stdout.
    for (const Case& c : cases) {
        const ProgramRun run = trevalo(c.args);
        EXPECT_EQ(run.exitCode(), 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: trevalo trim"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(namesIn(work_.path()), std::vector<std::string>{"REC.MP4"});
}

TEST_F(TrimCommand, FailuresSayWhyAndKeepTheEarlierResult) {
    const fs::path earlier = work_ / "REC_cut.mp4";
    // This run creates REC_cut.mp4, the earlier result that every failing case below must leave
    // untouched.
    ASSERT_EQ(trevalo({"trim", source_, "--from", "1", "--to", "2"}).exitCode(), 0);
    const std::vector<uint8_t> earlierBytes = readBytes(earlier);
    const std::vector<std::string> names = namesIn(work_.path());

    // The disk fills up while the new cut is written (the file system's
    // answer faked with the FailFiles library).
    const std::vector<std::string> diskFull{
        "LD_PRELOAD=" + (programFolder() / "libtrevalo_test_failfiles.so").string(),
        "TREVALO_FAIL_PATH=" + work_.path().string() + "/.", "TREVALO_FAIL_ON=write",
        "TREVALO_FAIL_ERRNO=" + std::to_string(ENOSPC), "TREVALO_FAIL_AFTER=100000"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* says;
    };
    // The disk-full case uses the default output name, which is the earlier result's own name. The
    // missing-source case points -o at that same file, so both cases aim at it.
    const Case cases[] = {
        {{"trim", source_, "--from", "0.5", "--to", "11"}, diskFull, "磁盘空间不足"},
        {{"trim", (work_ / "missing.mp4").string(), "--from", "1", "--to", "2", "-o",
          earlier.string()},
         {},
         "No such file or directory"},
        {{"trim", source_, "--from", "4", "--to", "4"}, {}, "is empty"},
        {{"trim", source_, "--from", "20", "--to", "30"}, {}, "past the end"},
        {{"trim", source_, "--from", "1", "--to", "2", "-o", source_}, {}, "replace its source"},
    };
    // Every failure exits with 1, prefixes its reason with "nothing was written:" and prints no
    // output path. It must also leave the earlier bytes and the folder listing exactly as they
    // were after the good run.
    for (const Case& c : cases) {
        const ProgramRun run = trevalo(c.args, c.env);
        EXPECT_EQ(run.exitCode(), 1) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("trevalo trim: nothing was written: "), std::string::npos)
            << run.err;
        EXPECT_EQ(run.lastLine(), "") << run.out;
        EXPECT_TRUE(readBytes(earlier.string()) == earlierBytes) << c.says;
        EXPECT_EQ(namesIn(work_.path()), names) << c.says;
    }
}

}  // namespace
}  // namespace trevalo::test
