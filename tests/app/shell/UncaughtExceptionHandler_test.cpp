#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LocalNotification.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "UncaughtExceptionHandler.h"

namespace trevalo {
namespace {

// A session bus address where nothing listens: no notification service.
constexpr const char* kNoBus = "unix:path=/nonexistent/trevalo-test-bus";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Child process body: an application with the handler installed and a crash
// observer that prints a marker; `fault` runs from the event loop, on the
// main thread or on a worker. Returns only if the process survived.
void crashInChild(const std::function<void()>& fault, bool onWorker) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
    int argc = 1;
    char name[] = "crash-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::thread::id mainId = std::this_thread::get_id();
    NotificationCenter::defaultCenter().addObserver(kCrashNotificationName, [mainId] {
        std::fprintf(stderr, "CRASH-OBSERVED on-main=%d\n", std::this_thread::get_id() == mainId);
    });
    installUncaughtExceptionHandler();
    QTimer::singleShot(0, &app, [&] {
        if (onWorker) {
            std::thread(fault).detach();
        } else {
            fault();
        }
    });
    QTimer::singleShot(30000, &app, [&] { app.exit(1); });  // a bound against hangs
    app.exec();
}

[[noreturn]] void fail(const std::string& reason) {
    throw std::runtime_error(reason);
}

// An exception that escapes a noexcept boundary, as at a thread or C entry.
[[noreturn]] void escape(const std::string& reason) noexcept {
    fail(reason);
}

// A write to a page with no access: a real SIGSEGV without undefined
// behaviour in the program.
void protectedWrite() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    *static_cast<volatile int*>(page) = 1;
}

struct CrashCase {
    const char* label;
    std::function<void()> fault;
    bool onWorker;
    int signal;           // the signal the process must die of
    const char* pattern;  // what its standard error must show, in order
};

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

// The notification text (logged: no service), with a stack frame after the
// reason, then the crash observer on the main thread.
#define REPORTED(reason)                                           \
    "\\[notify\\] Trevalo异常中止,请重新开启服务\\. Error:" reason \
    " [^\n]*\\[0x[0-9a-f]+\\]"                                     \
    ".*CRASH-OBSERVED on-main=1"

const CrashCase kCrashCases[] = {
    {"UncaughtException", [] { escape("R"); }, false, SIGABRT, REPORTED("R")},
    {"TerminateWithoutException", [] { std::terminate(); }, false, SIGABRT,
     REPORTED("no exception")},
    {"RaisedSegv", [] { raise(SIGSEGV); }, false, SIGSEGV, REPORTED("Signal 11 was raised\\.")},
    {"Sigpipe", [] { raise(SIGPIPE); }, false, SIGPIPE, REPORTED("Signal 13 was raised\\.")},
    {"Sigfpe", [] { raise(SIGFPE); }, false, SIGFPE, REPORTED("Signal 8 was raised\\.")},
    {"WorkerProtectedWrite", protectedWrite, true, SIGSEGV, REPORTED("Signal 11 was raised\\.")},
    {"WorkerException", [] { throw std::runtime_error("W"); }, true, SIGABRT, REPORTED("W")},
};

TEST_P(CrashTest, ReportsOnTheMainThreadThenDiesOfTheSameCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CrashCase& c = GetParam();
    EXPECT_EXIT(crashInChild(c.fault, c.onWorker), ::testing::KilledBySignal(c.signal), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The counter and the records, with the report replaced by a counting hook.
int gReports = 0;
ExceptionRecord gLast;
void countReport(const ExceptionRecord& record) {
    ++gReports;
    gLast = record;
}

int eleventhEventIsIgnored() {
    setUncaughtExceptionReporterForTesting(countReport);
    for (int i = 0; i < 11; ++i) handleUncaughtSignal(SIGPIPE);
    const auto& frames = std::get<std::vector<std::string>>(
        gLast.userInfo.at(kUncaughtExceptionHandlerAddressesKey));
    const bool ok =
        gReports == 10 && gLast.name == kUncaughtExceptionHandlerSignalExceptionName &&
        gLast.reason == "Signal 13 was raised." &&
        std::get<int>(gLast.userInfo.at(kUncaughtExceptionHandlerSignalKey)) == SIGPIPE &&
        frames.size() <= 5 && !frames.empty() && !gLast.exception;
    std::fprintf(stderr, "reports=%d ok=%d\n", gReports, ok);
    return ok ? 0 : 1;
}

TEST(UncaughtExceptionHandler, EleventhEventReturnsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(eleventhEventIsIgnored()), ::testing::ExitedWithCode(0),
                "reports=10 ok=1");
}

void printExceptionRecord(const ExceptionRecord& record) {
    const bool noSignal = !record.userInfo.contains(kUncaughtExceptionHandlerSignalKey);
    const auto& frames = std::get<std::vector<std::string>>(
        record.userInfo.at(kUncaughtExceptionHandlerAddressesKey));
    std::fprintf(stderr, "name=%s reason=%s nosignal=%d frames=%zu held=%d\n", record.name.c_str(),
                 record.reason.c_str(), noSignal, frames.size(), record.exception != nullptr);
}

TEST(UncaughtExceptionHandler, ExceptionRecordCarriesTypeNameReasonAndStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setUncaughtExceptionReporterForTesting(printExceptionRecord);
            std::set_terminate(handleUncaughtException);
            escape("boom");
        },
        ::testing::KilledBySignal(SIGABRT),
        "name=std::runtime_error reason=boom nosignal=1 frames=5 held=1");
}

TEST(UncaughtExceptionHandler, BodyHasNoticeReasonThenOneFramePerLine) {
    ExceptionRecord record;
    record.reason = "R";
    record.userInfo[kUncaughtExceptionHandlerAddressesKey] =
        std::vector<std::string>{"f4", "f5", "f6"};
    const auto lines = splitLines(UncaughtExceptionHandler::notificationBody(record));
    EXPECT_EQ(lines, (std::vector<std::string>{"Trevalo异常中止,请重新开启服务.", "Error:R", "f4",
                                               "f5", "f6"}));
}

TEST(UncaughtExceptionHandler, BacktraceSkipsFourFramesAndKeepsAtMostFive) {
    const auto deep = UncaughtExceptionHandler::backtrace();  // under the test runner: deep
    EXPECT_EQ(deep.size(), 5u);
    // A bare thread has fewer than nine frames: fewer than five texts.
    std::vector<std::string> shallow;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* out) -> void* {
                      *static_cast<std::vector<std::string>*>(out) =
                          UncaughtExceptionHandler::backtrace();
                      return nullptr;
                  },
                  &shallow),
              0);
    pthread_join(thread, nullptr);
    EXPECT_LT(shallow.size(), 5u);
}

TEST(LocalNotification, WithoutNotificationServiceLogsTheBodyOnce) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
    int argc = 1;
    char name[] = "notify-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<std::pair<std::string, std::string>> lines;
    LogSink previous = setLogSink([&](std::string_view tag, std::string_view line) {
        lines.emplace_back(std::string(tag), std::string(line));
    });
    LocalNotification::present("first line\nsecond line", "重新开启");
    setLogSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "notify");
    EXPECT_EQ(lines[0].second, "first line second line");
}

}  // namespace
}  // namespace trevalo
