// The last resort for an uncaught C++ exception or a fatal signal: report it
// through a local notification and the crash notification, then let the
// process die of what was caught.
//
// Hazard: the signal entry allocates, takes locks, talks to D-Bus and waits
// for the main thread, none of which is async-signal-safe. A fault inside
// the report is bounded by the event counter; a deadlock is not (a worker
// fault while the main thread is blocked waits forever). This is accepted
// because the report is the process's last act.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace trevalo {

inline constexpr const char* kUncaughtExceptionHandlerSignalKey =
    "UncaughtExceptionHandlerSignalKey";
inline constexpr const char* kUncaughtExceptionHandlerAddressesKey =
    "UncaughtExceptionHandlerAddressesKey";
inline constexpr const char* kUncaughtExceptionHandlerSignalExceptionName =
    "UncaughtExceptionHandlerSignalExceptionName";
inline constexpr const char* kCrashNotificationName = "com.trevalo.anchor.CRASH";

// The number of handled events after which the entries return at once.
inline constexpr int kUncaughtExceptionHandlerLimit = 10;

// A signal number (int) or a call stack (texts).
using UserInfoValue = std::variant<int, std::vector<std::string>>;
using UserInfo = std::map<std::string, UserInfoValue>;

// What the faulting thread hands to the main thread.
struct ExceptionRecord {
    std::string name;
    std::string reason;
    UserInfo userInfo;
    std::exception_ptr exception;  // the caught exception; empty for signals
};

class UncaughtExceptionHandler {
  public:
    // Reports `record`, uninstalls the entries and ends the process by the
    // caught signal or exception. A signal this thread has blocked (its own
    // handler is running) ends the process when that handler returns. Main
    // thread (or the faulting thread when there is no application object).
    void handleException(const ExceptionRecord& record) noexcept;

    // Called at the start of the report; does nothing. Same thread as
    // handleException.
    void validateAndSaveCriticalApplicationData() noexcept;

    // The notification text of `record`: the notice, "Error:" and the reason,
    // then the call stack, one text per line. Any thread; the caller owns it.
    static std::string notificationBody(const ExceptionRecord& record);

    // Frames 4 to 8 of the current call stack as symbol texts (fewer when
    // the stack is shallower). Any thread; the caller owns the result.
    static std::vector<std::string> backtrace();

    bool dismissed = false;
};

// Installs the terminate handler, then the signal entry for SIGABRT, SIGILL,
// SIGSEGV, SIGFPE, SIGBUS and SIGPIPE, in that order. Main thread, once at
// launch.
void installUncaughtExceptionHandler();

// The entries, exposed for tests: the terminate handler and the signal
// handler. They run on the faulting thread and do not throw.
void handleUncaughtException() noexcept;
void handleUncaughtSignal(int signal) noexcept;

// Test seam: replaces the report made by the entries (null: the real
// report). Returns the previous one. Any thread, before any fault.
using UncaughtExceptionReporter = void (*)(const ExceptionRecord& record);
UncaughtExceptionReporter setUncaughtExceptionReporterForTesting(
    UncaughtExceptionReporter reporter);

}  // namespace trevalo
