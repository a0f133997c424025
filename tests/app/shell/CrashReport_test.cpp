// The crash handler in a real process on a private session bus: what reaches
// the notification service, the crash notification, how the process ends,
// and the next start clearing the crash notification.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NotificationServer.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

using test::NotificationCall;

constexpr const char* kChild = "trevalo-test-crash-child";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

struct CrashCase {
    const char* label;
    const char* mode;    // the child's fault
    int signal;          // the signal the child must die of
    const char* reason;  // the second line of the notification: "Error:" + reason
    bool deepStack;      // the faulting stack has more than nine frames: five texts
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.label;
}

const CrashCase kCrashCases[] = {
    {"UncaughtException", "exception", SIGABRT, "thrown on the main thread", true},
    {"NullPointer", "null-pointer", SIGSEGV, "Signal 11 was raised.", true},
    {"WorkerNullPointer", "worker-null-pointer", SIGSEGV, "Signal 11 was raised.", false},
};

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    // Runs the child in `mode` with the private bus and home; its standard
    // error goes to `log`. Returns its wait status, -1 when it had to be
    // killed.
    int runChild(const std::string& mode, const std::filesystem::path& log) {
        const std::string program = (test::programFolder() / kChild).string();
        const pid_t pid = test::spawnLogged({program, mode},
                                            {"DBUS_SESSION_BUS_ADDRESS=" + server_.address(),
                                             "TREVALO_HOME=" + home_.path().string(),
                                             "HOME=" + home_.path().string(), "LANG=C.UTF-8"},
                                            log.string());
        if (pid < 0) return -1;
        int status = 0;
        if (test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return status;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    test::NotificationServer server_;
    test::TempDir home_{"trevalo-crash-home"};
};

TEST_P(CrashReportTest, NotifiesPostsTheCrashThenDiesOfTheSameCause) {
    const CrashCase& c = GetParam();
    ASSERT_TRUE(server_.ok()) << server_.error();

    const std::filesystem::path log = home_ / "crash.log";
    const int status = runChild(c.mode, log);
    const std::string stderrText = readFile(log);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << describe(status) << "\n"
                                                                     << stderrText;

    // One report: the notice, the reason, then the call stack.
    std::vector<NotificationCall> notified;
    for (const NotificationCall& call : server_.calls()) {
        if (call.method == "Notify") notified.push_back(call);
    }
    ASSERT_EQ(notified.size(), 1u) << server_.log() << stderrText;
    EXPECT_EQ(notified[0].appName, "Trevalo");
    EXPECT_EQ(notified[0].actions, (std::vector<std::string>{"default", "重新开启"}));
    const auto lines = splitLines(notified[0].body);
    ASSERT_GE(lines.size(), 3u) << notified[0].body;
    EXPECT_EQ(lines[0], "Trevalo异常中止,请重新开启服务.");
    EXPECT_EQ(lines[1], std::string("Error:") + c.reason);
    const size_t frames = lines.size() - 2;
    if (c.deepStack) {
        EXPECT_EQ(frames, 5u) << notified[0].body;
    } else {
        EXPECT_LE(frames, 5u) << notified[0].body;
    }
    const std::regex frame(R"(.*\[0x[0-9a-f]+\])");  // as backtrace_symbols writes them
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], frame)) << lines[i];
    }

    // The crash notification was posted, on the main thread.
    EXPECT_NE(stderrText.find("CRASH-OBSERVED on-main=1"), std::string::npos) << stderrText;

    // The next start closes the notification the crash left.
    const int next = runChild("cancel-all", home_ / "next-start.log");
    ASSERT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << describe(next) << "\n"
                                                           << readFile(home_ / "next-start.log");
    std::vector<NotificationCall> closed;
    for (const NotificationCall& call : server_.calls()) {
        if (call.method == "CloseNotification") closed.push_back(call);
    }
    ASSERT_EQ(closed.size(), 1u) << server_.log();
    EXPECT_EQ(closed[0].id, notified[0].id);
    EXPECT_TRUE(closed[0].shown);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trevalo
