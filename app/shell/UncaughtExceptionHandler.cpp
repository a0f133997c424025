/*
 * Catches uncaught exceptions through the terminate handler and fatal signals through a sigaction
 * handler. It turns each into an ExceptionRecord carrying up to five call-stack frames and has it
 * reported on the main thread. The report calls an empty save hook, shows a local notification and
 * posts the crash notification. It then restores the default terminate handler and signal actions,
 * and ends the process by re-sending the signal or rethrowing the exception. A shared counter
 * makes the entries do nothing after ten events, which bounds faults inside the report itself.
 */
#include "UncaughtExceptionHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "Dispatch.h"
#include "LocalNotification.h"
#include "NotificationCenter.h"

namespace trevalo {
namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
constexpr int kMaxFrames = 128;
constexpr int kFirstFrame = 4;
constexpr int kFrameCount = 5;

std::atomic<int32_t> gEventCount{0};
static_assert(std::atomic<int32_t>::is_always_lock_free);
// Captured at static initialisation, before install replaces it; uninstall puts it back.
std::terminate_handler gDefaultTerminate = std::get_terminate();
std::atomic<UncaughtExceptionReporter> gReporter{nullptr};

// Counts an event; false from the eleventh on.
bool admitEvent() noexcept {
    // fetch_add returns the old count, so the first call sees 0+1 = 1 and the tenth sees 10, and
    // both are admitted; the eleventh sees 11 and is refused. The counter never resets.
    return gEventCount.fetch_add(1) + 1 <= kUncaughtExceptionHandlerLimit;
}

// Sets the action of the six signals, in installation order.
void setSignalAction(void (*action)(int)) noexcept {
    struct sigaction sa {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int n : kSignals) sigaction(n, &sa, nullptr);
}

void uninstall() noexcept {
    std::set_terminate(gDefaultTerminate);
    setSignalAction(SIG_DFL);
}

std::string currentTypeName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown exception";
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free; when demangling fails the mangled name is
    // kept.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type->name();
    std::free(demangled);
    return name;
}

std::string reasonOf(const std::exception_ptr& exception) {
    try {
        // Rethrowing inside a try recovers the message of a std::exception, and the type name for
        // any other thrown value.
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of type " + currentTypeName();
    }
}

std::string joinLines(const UserInfo& info) {
    std::string text;
    const auto it = info.find(kUncaughtExceptionHandlerAddressesKey);
    if (it == info.end()) return text;
    if (const auto* frames = std::get_if<std::vector<std::string>>(&it->second)) {
        for (const std::string& frame : *frames) {
            if (!text.empty()) text += '\n';
            text += frame;
        }
    }
    return text;
}

// Throwing out of a noexcept function calls std::terminate, now the default.
void rethrowUnhandled(const std::exception_ptr& exception) noexcept {
    std::rethrow_exception(exception);
}

void endProcess(const ExceptionRecord& record) noexcept {
    // A signal record ends the process by sending itself that signal, whose action uninstall has
    // already reset to default; a record without the number aborts.
    if (record.name == kUncaughtExceptionHandlerSignalExceptionName) {
        const auto it = record.userInfo.find(kUncaughtExceptionHandlerSignalKey);
        if (it != record.userInfo.end()) {
            if (const int* n = std::get_if<int>(&it->second)) {
                kill(getpid(), *n);
                return;
            }
        }
        std::abort();
    }
    // Rethrowing from a noexcept function calls std::terminate with the restored default handler
    // while that exception is current.
    if (record.exception) rethrowUnhandled(record.exception);
    std::terminate();
}

// Has the record reported on the main thread and waits for it; inline when
// there is no application object.
void report(const ExceptionRecord& record) {
    // A test reporter replaces the whole report, so handleException neither notifies nor ends the
    // process.
    if (UncaughtExceptionReporter hook = gReporter.load()) {
        hook(record);
        return;
    }
    const auto run = [&record] {
        UncaughtExceptionHandler handler;
        handler.handleException(record);
    };
    // With no application object, the faulting thread runs the report itself instead of waiting on
    // the main thread.
    if (!QCoreApplication::instance()) {
        run();
        return;
    }
    dispatch::syncMain(run);
}

}  // namespace

void UncaughtExceptionHandler::handleException(const ExceptionRecord& record) noexcept {
    validateAndSaveCriticalApplicationData();
    try {
        // Each notification step swallows its own exceptions, so one failing does not skip the
        // other or the end of the process.
        LocalNotification::present(notificationBody(record), "重新开启");
    } catch (...) {
    }
    try {
        NotificationCenter::defaultCenter().postNotification(kCrashNotificationName);
    } catch (...) {
    }
    dismissed = true;
    // The entries are removed first, so the re-sent signal or rethrown exception takes the default
    // path instead of re-entering them.
    uninstall();
    endProcess(record);
}

void UncaughtExceptionHandler::validateAndSaveCriticalApplicationData() noexcept {}

std::string UncaughtExceptionHandler::notificationBody(const ExceptionRecord& record) {
    return "Trevalo异常中止,请重新开启服务.\nError:" + record.reason + "\n" +
           joinLines(record.userInfo);
}

std::vector<std::string> UncaughtExceptionHandler::backtrace() {
    void* frames[kMaxFrames];
    const int captured = ::backtrace(frames, kMaxFrames);
    std::vector<std::string> texts;
    char** symbols = backtrace_symbols(frames, captured);
    if (!symbols) return texts;
    // E.g. 20 captured frames keep indexes 4 to 8, 6 captured keep 4 and 5, and 4 or fewer keep
    // none.
    for (int i = kFirstFrame; i < captured && i < kFirstFrame + kFrameCount; ++i) {
        texts.emplace_back(symbols[i]);
    }
    std::free(symbols);
    return texts;
}

void installUncaughtExceptionHandler() {
    const std::terminate_handler previous = std::set_terminate(handleUncaughtException);
    // A second install sees its own handler as the previous one and keeps the earlier default.
    if (previous != handleUncaughtException) gDefaultTerminate = previous;
    setSignalAction(handleUncaughtSignal);
}

void handleUncaughtException() noexcept {
    if (admitEvent()) {
        try {
            ExceptionRecord record;
            record.exception = std::current_exception();
            if (record.exception) {
                record.name = currentTypeName();
                record.reason = reasonOf(record.exception);
            } else {
                record.name = "std::terminate";
                record.reason = "no exception";
            }
            record.userInfo[kUncaughtExceptionHandlerAddressesKey] =
                UncaughtExceptionHandler::backtrace();
            report(record);
        } catch (...) {
        }
    }
    // A terminate handler may not return.
    std::abort();
}

void handleUncaughtSignal(int signal) noexcept {
    if (!admitEvent()) return;
    try {
        ExceptionRecord record;
        record.name = kUncaughtExceptionHandlerSignalExceptionName;
        char reason[64];
        // E.g. signal 11 gives "Signal 11 was raised."
        std::snprintf(reason, sizeof reason, "Signal %d was raised.", signal);
        record.reason = reason;
        record.userInfo[kUncaughtExceptionHandlerSignalKey] = signal;
        record.userInfo[kUncaughtExceptionHandlerAddressesKey] =
            UncaughtExceptionHandler::backtrace();
        report(record);
    } catch (...) {
    }
}

UncaughtExceptionReporter setUncaughtExceptionReporterForTesting(
    UncaughtExceptionReporter reporter) {
    // The exchange is atomic, so the new reporter is seen by a fault on any thread.
    return gReporter.exchange(reporter);
}

}  // namespace trevalo
