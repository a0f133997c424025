/*
 * Starts a private session bus in a temporary folder, then the trevalo-test-portal program found
 * beside the test executable. The options go to it as command-line flags, and the bus address goes
 * in its environment. The portal counts as ready once its calls log holds a line starting with
 * "ready". calls() rereads the log on every use, so each result shows everything written so far.
 * The destructor stops the portal before its bus.
 */
#include "TestPortal.h"

#include <signal.h>

#include <chrono>
#include <sstream>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::test {

TestPortal::TestPortal(const TestPortalOptions& o)
    : dir_(std::make_unique<TempDir>("trevalo-test-portal")) {
    const std::string dir = dir_->path().string();
    bus_ = startSessionBus(dir, &address_, &error_);
    // startSessionBus has already filled error_.
    if (bus_ <= 0) return;
    std::vector<std::string> argv = {(programFolder() / "trevalo-test-portal").string(),
                                     "--log",
                                     dir + "/calls.log",
                                     "--node",
                                     std::to_string(o.node),
                                     "--pipewire-socket",
                                     o.pipeWireSocket};
    // Only width gates --size; height is passed as it stands.
    if (o.width > 0)
        argv.insert(argv.end(),
                    {"--size", std::to_string(o.width) + "x" + std::to_string(o.height)});
    if (o.cancel) argv.push_back("--cancel");
    if (!o.restoreToken.empty()) argv.insert(argv.end(), {"--restore-token", o.restoreToken});
    // An optional, so that even an empty token can be required.
    if (o.expectToken) argv.insert(argv.end(), {"--expect-token", *o.expectToken});
    argv.insert(argv.end(), {"--interface-version", std::to_string(o.interfaceVersion)});
    portal_ = spawnLogged(argv, {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + address_},
                          dir + "/portal.log");
    const bool ready =
        portal_ > 0 && eventually([&] { return !calls("ready").empty() || !childRunning(portal_); },
                                  std::chrono::seconds(20));
    if (!ready || portal_ <= 0)
        error_ = "trevalo-test-portal did not start: " + readText(dir + "/portal.log");
}

TestPortal::~TestPortal() {
    stopChild(portal_);
    stopChild(bus_);
}

std::vector<std::string> TestPortal::calls() const {
    std::vector<std::string> lines;
    std::istringstream text(readText(dir_->path() / "calls.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TestPortal::calls(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (std::string& line : calls())
        if (line.rfind(prefix, 0) == 0) lines.push_back(std::move(line));
    return lines;
}

void TestPortal::stopSharing() {
    // Nothing is sent once the portal is known to have ended.
    if (portal_ > 0) ::kill(portal_, SIGUSR1);
}

}  // namespace trevalo::test
