/*
 * Runs a private dbus-daemon and the test notification service as child processes in a folder made
 * for each instance, and reads back what the service recorded. The constructor makes the folder,
 * starts the bus, then starts the service and waits until the bus reports the service's name as
 * owned. stopService and startService repeat only the service half while the bus keeps running.
 * Ownership is checked by running dbus-send and reading its printed reply, and click sends its
 * method the same way. Every failure goes through fail, which stores the message with both
 * processes' logs in error_.
 */
#include "NotificationServer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

// Bounds against a hung process, not timing checks.
constexpr auto kStartLimit = 20s;
// Also bounds each dbus-send run.
constexpr auto kStopLimit = 5s;

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServiceProgram = "trevalo-test-notifyd";

// A file that cannot be opened reads as an empty string, so a missing log gives "" and a missing
// call record gives no calls.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit status once the child ends within `limit`; otherwise it is killed
// and reaped, and -1 returned.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so any other result ends the
    // wait.
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit);
    // The raw wait status; callers decode it with WIFEXITED and WEXITSTATUS.
    if (ended) return status;
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

NotificationCall callFrom(const std::string& line) {
    NotificationCall call;
    call.json = line;
    // A line that is not a JSON object yields an empty object, so every field falls back to empty,
    // 0 or false while json still keeps the line; a missing key falls back the same way.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    call.method = o.value("method").toString().toStdString();
    call.appName = o.value("app_name").toString().toStdString();
    call.summary = o.value("summary").toString().toStdString();
    call.body = o.value("body").toString().toStdString();
    for (const QJsonValue& action : o.value("actions").toArray()) {
        call.actions.push_back(action.toString().toStdString());
    }
    call.soundName = o.value("sound_name").toString().toStdString();
    // toInteger gives 0 for a missing key; the value is then cast to 32 bits.
    call.id = static_cast<uint32_t>(o.value("id").toInteger());
    call.shown = o.value("shown").toBool();
    return call;
}

}  // namespace

NotificationServer::NotificationServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trevalo-notify-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why pattern's own buffer is passed;
    // on failure dir_ stays empty and nothing is started.
    if (!mkdtemp(pattern.data())) {
        fail("mkdtemp failed for " + pattern);
        return;
    }
    dir_ = pattern;
    // The service needs the bus address, so it starts only once the bus runs.
    if (startBus()) startService();
}

NotificationServer::~NotificationServer() {
    // The service is stopped before the bus it is attached to.
    stopChild(servicePid_);
    stopChild(busPid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool NotificationServer::startBus() {
    std::string error;
    busPid_ = startSessionBus(dir_, &address_, &error);
    // fail always returns false, so this is true only with a running bus process.
    return busPid_ > 0 || fail(error);
}

bool NotificationServer::startService() {
    if (servicePid_ > 0) return fail("the service is already running");
    const std::string program = (programFolder() / kServiceProgram).string();
    // The service gets a minimal environment pointing at the private bus, with the folder as home
    // and runtime folder, and records its calls in calls.jsonl there, which calls() reads.
    servicePid_ =
        spawnLogged({program, dir_ + "/calls.jsonl"},
                    {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                     "LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=" + address_},
                    dir_ + "/service.log");
    if (servicePid_ < 0) return fail("could not start " + program);
    // waitForOwner(true) also ends when the service exits, so the next check tells an early exit
    // apart from a taken name.
    if (!waitForOwner(true)) return false;
    if (!childRunning(servicePid_)) {
        return fail(std::string(kServiceProgram) + " exited during start-up");
    }
    return true;
}

bool NotificationServer::stopService() {
    if (servicePid_ <= 0) return fail("the service is not running");
    stopChild(servicePid_);
    // Waits until the bus reports the name free, so the next step sees a session without the
    // service.
    return waitForOwner(false);
}

bool NotificationServer::waitForOwner(bool owned) {
    bool asked = true;
    const bool reached = eventually(
        [&] {
            bool now = false;
            asked = nameHasOwner(&now);
            // Stops early when the bus cannot be asked, or, while waiting for ownership, when the
            // service has already exited, instead of running out the whole kStartLimit.
            return !asked || now == owned || (owned && !childRunning(servicePid_));
        },
        kStartLimit);
    // Checked first because a failed question also ends the wait with reached true.
    if (!asked) return fail("could not ask the bus about " + std::string(kServiceName));
    if (!reached) {
        return fail(std::string(kServiceName) + (owned ? " was not taken" : " was not released"));
    }
    return true;
}

bool NotificationServer::nameHasOwner(bool* owned) {
    const std::string logPath = dir_ + "/probe.log";
    // The older reply is removed so a failed run cannot be read as an answer.
    std::filesystem::remove(logPath);
    const pid_t pid =
        spawnLogged({"dbus-send", "--bus=" + address_, "--print-reply",
                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", std::string("string:") + kServiceName},
                    {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_}, logPath);
    if (pid < 0) return false;
    const int status = waitForExit(pid, kStopLimit);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const std::string reply = readFile(logPath);
    *owned = reply.find("boolean true") != std::string::npos;
    return *owned || reply.find("boolean false") != std::string::npos;
}

bool NotificationServer::click(uint32_t id, const std::string& key) {
    const std::string logPath = dir_ + "/click.log";
    const pid_t pid = spawnLogged(
        {"dbus-send", "--bus=" + address_, "--print-reply", std::string("--dest=") + kServiceName,
         "/org/freedesktop/Notifications", "org.freedesktop.Notifications.ClickForTest",
         "uint32:" + std::to_string(id), "string:" + key},
        {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_}, logPath);
    if (pid < 0) return fail("could not start dbus-send");
    const int status = waitForExit(pid, kStopLimit);
    // A timeout, a signal or a nonzero exit of dbus-send counts as an undelivered click, and its
    // printed output goes into the message.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail("the click was not delivered: " + readFile(logPath));
    }
    return true;
}

std::vector<NotificationCall> NotificationServer::calls() const {
    std::vector<NotificationCall> calls;
    std::istringstream lines(readFile(dir_ + "/calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are skipped.
        if (!line.empty()) calls.push_back(callFrom(line));
    }
    return calls;
}

std::string NotificationServer::log() const {
    // dir_ is empty only when mkdtemp failed, so there are no logs to read.
    if (dir_.empty()) return {};
    return "--- dbus-daemon ---\n" + readFile(dir_ + "/bus.log") + "--- " + kServiceProgram +
           " ---\n" + readFile(dir_ + "/service.log");
}

bool NotificationServer::fail(const std::string& what) {
    // Overwrites any earlier message, so error() holds the last failure; returning false lets
    // callers write return fail(...).
    error_ = what + "\n" + log();
    return false;
}

}  // namespace trevalo::test
