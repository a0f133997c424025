/*
 * Writes a bus configuration into the given folder, starts dbus-daemon with it, and learns the bus
 * address by polling the daemon's log for a line starting with "unix:". stopChild and childRunning
 * share one convention: a pid at or below zero means there is no child. Each sets the caller's pid
 * to -1 once the child is reaped, so later calls on the same variable do nothing.
 */
#include "SessionBus.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

// Bounds against a hung process, not timing checks.
constexpr auto kStartLimit = 20s;
constexpr auto kStopLimit = 5s;

}  // namespace

pid_t startSessionBus(const std::string& folder, std::string* address, std::string* error) {
    const std::string config = folder + "/bus.conf";
    {
        std::ofstream out(config);
        // The policy lets any connection own any name and send to any destination, so test
        // processes on this bus need no further permissions.
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << folder
            << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        if (!out) {
            *error = "could not write " + config;
            return -1;
        }
    }
    const std::string logPath = folder + "/bus.log";
    pid_t pid =
        spawnLogged({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
                    {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + folder, "LANG=C"}, logPath);
    if (pid < 0) {
        *error = "could not start dbus-daemon";
        return -1;
    }
    // The address is printed once the bus listens.
    address->clear();
    const bool listening = eventually(
        [&] {
            std::istringstream lines(readText(logPath));
            for (std::string line; std::getline(lines, line);) {
                // --print-address writes to standard output, which spawnLogged sends into the same
                // log as errors, so only the first line starting with "unix:" is taken.
                if (line.rfind("unix:", 0) == 0) {
                    *address = line;
                    return true;
                }
            }
            // The wait also ends when the daemon dies. When the loop ended but the address is
            // still empty, the daemon exited; a false result means the 20 s limit passed.
            return !childRunning(pid);
        },
        kStartLimit);
    if (address->empty()) {
        *error =
            listening ? "dbus-daemon exited during start-up" : "dbus-daemon printed no address";
        stopChild(pid);
        return -1;
    }
    return pid;
}

void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    waitForChild(pid, kStopLimit);  // kills it after the limit
    pid = -1;
}

bool childRunning(pid_t& pid) {
    if (pid <= 0) return false;
    // WNOHANG gives 0 while the child runs. Its pid, or -1 for a child already reaped elsewhere,
    // both count as ended.
    if (waitpid(pid, nullptr, WNOHANG) == 0) return true;
    pid = -1;
    return false;
}

}  // namespace trevalo::test
