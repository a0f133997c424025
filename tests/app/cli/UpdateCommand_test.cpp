// `trevalo update-check` against a platform API on loopback: a newer build,
// none, and no answer.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "ProgramRun.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;

TEST(UpdateCommand, SaysWhatThePlatformAnnounces) {
    static int argc = 1;
    static char name[] = "update_command_test";
    static char* argv[] = {name, nullptr};
    // QCoreApplication keeps references to argc and argv, so they are static like the object. The
    // object is created on the first call only and never deleted.
    static auto* app = new QCoreApplication(argc, argv);
    (void)app;
    FakeHttpServer server;
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const std::string endpoint = "/index.php/Data/pushversion/type/2";
    // In the newer case, version_code_int is 999999 and version_force_update is set. Its output
    // must begin with the required-update line, then the version, changelog, date and download
    // address, one per line.
    const struct {
        const char* name;
        std::string host;
        FakeAnswer answer;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"newer", server.hostPort(),
         FakeAnswer::json(R"({"status":1,"data":{"version_code_int":999999,)"
                          R"("version_num_str":"9.0","version_changelog":"新功能",)"
                          R"("version_updatetime":"2026-12-01","version_downloadurl":)"
                          R"("https://trevalo.example/9.0","version_force_update":4}})"),
         0, "a required update:\n9.0\n新功能\n2026-12-01\nhttps://trevalo.example/9.0\n", ""},
        {"same", server.hostPort(),
         FakeAnswer::json(R"({"status":1,"data":{"version_code_int":1}})"), 0,
         "Trevalo is up to date", ""},
        {"dead", "127.0.0.1:9", FakeAnswer::json("{}"), 1, "", "no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is set again before each run, and each case writes its own capture files
        // named after it.
        server.answer(endpoint, c.answer);
        const std::vector<std::string> env{"TREVALO_HOME=" + (dir / "home").string(),
                                           "HOME=" + dir.path().string(),
                                           "TREVALO_PLATFORM_HOST=" + c.host};
        const fs::path out = dir / (std::string(c.name) + ".out");
        const fs::path err = dir / (std::string(c.name) + ".err");
        const pid_t pid = spawnProgram({(programFolder() / "trevalo").string(), "update-check"},
                                       env, out.string(), err.string());
        ProgramRun run;
        run.status = waitForChild(pid, std::chrono::seconds(60));
        run.out = readText(out);
        run.err = readText(err);
        EXPECT_EQ(run.exitCode(), c.status) << run.err;
        // find returning 0 means stdout begins with the expected text. An empty expected string
        // matches at 0, and an empty stderr pattern is found anywhere, so those checks always pass
        // for the empty entries.
        EXPECT_EQ(run.out.find(c.out), 0u) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace trevalo::test
