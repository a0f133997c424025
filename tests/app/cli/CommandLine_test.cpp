// The command line as scripts use it: help for every command, the version,
// and `trevalo list` (text and JSON) over a library folder.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;

// Runs trevalo directly, with no redirected standard input and only three environment variables.
// Its outputs go to numbered files in dir_.
class CommandLine : public ::testing::Test {
  protected:
    ProgramRun trevalo(const std::vector<std::string>& args) {
        const std::string n = std::to_string(++runs_);
        std::vector<std::string> argv{(programFolder() / "trevalo").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env{"TREVALO_HOME=" + (dir_ / "home").string(),
                                           "HOME=" + dir_.path().string(),
                                           "TREVALO_PLATFORM_HOST=127.0.0.1:9"};
        const pid_t pid =
            spawnProgram(argv, env, (dir_ / ("out" + n)).string(), (dir_ / ("err" + n)).string());
        ProgramRun run;
        // A run that outlives 60 s is killed and gets exit code -1.
        run.status = waitForChild(pid, std::chrono::seconds(60));
        run.out = readText(dir_ / ("out" + n));
        run.err = readText(dir_ / ("err" + n));
        return run;
    }

    TempDir dir_;
    int runs_ = 0;
};

TEST_F(CommandLine, EveryCommandHasHelpAndTheProgramItsVersion) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    } cases[] = {
        {{"--help"},
         {"record", "live", "demo", "list", "trim", "recover", "account", "publish", "update-check",
          "--version"}},
        {{"record", "--help"},
         {"--seconds", "--output", "--orientation", "--quality", "--device", "--no-cursor",
          "--system-sound", "--region", "--window", "SIGUSR1", "--backend"}},
        {{"live", "--help"}, {"URL", "--seconds"}},
        {{"demo", "--help"}, {"--seconds"}},
        {{"list", "--help"}, {"--json"}},
        {{"trim", "--help"}, {"--from", "--to", "-o"}},
        {{"recover", "--help"}, {"FILE"}},
        {{"account", "--help"}, {"status", "login", "logout"}},
        {{"publish", "--help"}, {"--platform", "--title", "--tags", "--tries"}},
        {{"update-check", "--help"}, {"update-check"}},
    };
    // Every --help must exit 0, print the usage line on stdout and mention each listed word.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramRun run = trevalo(c.args);
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        EXPECT_NE(run.out.find("usage: trevalo"), std::string::npos) << run.out;
        for (const std::string& word : c.mentions)
            EXPECT_NE(run.out.find(word), std::string::npos) << word << " in\n" << run.out;
    }
    const ProgramRun version = trevalo({"--version"});
    EXPECT_EQ(version.exitCode(), 0);
    // The whole output must match. For example "trevalo 1.2.3 (build 45)\n" passes, but a missing
    // newline or extra text fails.
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("trevalo \\d+\\.\\d+\\.\\d+ \\(build \\d+\\)\n")))
        << version.out;
    // An unknown command exits with 2, prints usage on stderr and leaves stdout empty.
    const ProgramRun wrong = trevalo({"frobnicate"});
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_NE(wrong.err.find("usage: trevalo"), std::string::npos);
    EXPECT_EQ(wrong.out, "");
}

TEST_F(CommandLine, ListShowsTheLibraryAsTextAndAsJson) {
    const fs::path docs = dir_ / "home" / "Documents";
    fs::create_directories(docs);
    // ffmpeg writes two 2-second test clips at 160x120 and 10 fps. A non-zero exit, for example
    // when ffmpeg is not installed, stops the test here.
    for (const char* name : {"261213001.mp4", "261213002.mp4"}) {
        const std::string command =
            "ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 2 "
            "-pix_fmt yuv420p '" +
            (docs / name).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // A .mp4 holding text is still listed, but as unreadable. A .txt file is not listed.
    std::ofstream(docs / "261213003.mp4") << "not a movie";
    std::ofstream(docs / "notes.txt") << "not listed";

    ProgramRun run = trevalo({"list", "--json"});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
    ASSERT_TRUE(json.isArray()) << run.out;
    std::vector<std::string> names;
    // Each entry's path is docs joined with its name, its size matches the file, and only the real
    // clips are readable, with a duration of 2.0 ± 0.2 s.
    for (const QJsonValue& entry : json.array()) {
        const std::string name = entry["name"].toString().toStdString();
        names.push_back(name);
        const fs::path path = entry["path"].toString().toStdString();
        EXPECT_EQ(path, docs / name);
        EXPECT_EQ(entry["size"].toInteger(), static_cast<qint64>(fs::file_size(path)));
        const bool movie = name != "261213003.mp4";
        EXPECT_EQ(entry["readable"].toBool(), movie) << name;
        if (movie) EXPECT_NEAR(entry["duration"].toDouble(), 2.0, 0.2) << name;
    }
    // The listing order is not assumed. Exactly three names prove that notes.txt was left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"261213001.mp4", "261213002.mp4", "261213003.mp4"}));

    run = trevalo({"list"});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    // The text form is tab separated: the name, then the duration as HH:MM:SS, or "?" when the
    // file cannot be read.
    EXPECT_NE(run.out.find("261213001.mp4\t00:00:02\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("261213003.mp4\t?\t"), std::string::npos) << run.out;
    // An unknown option of list exits with 2.
    EXPECT_EQ(trevalo({"list", "--yaml"}).exitCode(), 2);
}

}  // namespace
}  // namespace trevalo::test
