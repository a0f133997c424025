/*
 * Starts a private session bus and a gnome-keyring-daemon on it, both inside a fresh temporary
 * folder, then polls the bus until the secret service name has an owner. The constructor runs the
 * steps in order: it makes the folder, runs startBus, and runs startKeyring only if the bus came
 * up. Any failure goes through fail, which records the reason together with both logs from the
 * folder. The destructor stops the keyring before the bus and then removes the folder, however far
 * start-up got.
 */
#include "SecretServer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

// Bounds against a hung process, not timing checks.
constexpr auto kStartLimit = 20s;
constexpr auto kStopLimit = 5s;

}  // namespace

SecretServer::SecretServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trevalo-keyring-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        fail("mkdtemp failed for " + pattern);
        return;
    }
    dir_ = pattern;
    if (startBus()) startKeyring();
}

SecretServer::~SecretServer() {
    stopChild(keyringPid_);
    stopChild(busPid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Always returns false, so callers can write `return fail(...)` or `ok || fail(...)`. A log that
// was never written reads as empty.
bool SecretServer::fail(const std::string& what) {
    error_ = what + "\n--- bus\n" + readText(dir_ + "/bus.log") + "\n--- keyring\n" +
             readText(dir_ + "/keyring.log");
    return false;
}

bool SecretServer::startBus() {
    std::string error;
    busPid_ = startSessionBus(dir_, &address_, &error);
    return busPid_ > 0 || fail(error);
}

bool SecretServer::startKeyring() {
    // --unlock reads the new keyring's password from standard input.
    const std::string password = dir_ + "/password";
    // The daemon gets this file as standard input through the shell's redirection, where "$0" is
    // the path passed after the script.
    std::ofstream(password) << "trevalo-test";
    const std::string env = "DBUS_SESSION_BUS_ADDRESS=" + address_;
    keyringPid_ = spawnLogged(
        {"/bin/sh", "-c",
         "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"", password},
        {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_, "XDG_DATA_HOME=" + dir_ + "/data",
         "XDG_RUNTIME_DIR=" + dir_, "LANG=C", env},
        dir_ + "/keyring.log");
    if (keyringPid_ < 0) return fail("could not start gnome-keyring-daemon");
    // The secret service is up once its name has an owner.
    const std::string query =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets";
    const std::string answer = dir_ + "/owner";
    const bool owned = eventually(
        [&] {
            // A dead daemon ends the wait early; childRunning has then cleared keyringPid_, so the
            // check after the wait reports the failure.
            if (!childRunning(keyringPid_)) return true;
            // The old reply is removed first because spawnProgram appends, so a stale "boolean
            // true" cannot count.
            std::filesystem::remove(answer);
            const pid_t ask =
                spawnProgram({"/bin/sh", "-c", query}, {"PATH=/usr/bin:/bin", env}, answer, answer);
            // A dbus-send that hangs is killed after kStopLimit and the poll tries again.
            if (ask < 0 || waitForChild(ask, kStopLimit) < 0) return false;
            return readText(answer).find("boolean true") != std::string::npos;
        },
        kStartLimit);
    if (!owned || !childRunning(keyringPid_)) return fail("gnome-keyring-daemon did not start");
    return true;
}

}  // namespace trevalo::test
