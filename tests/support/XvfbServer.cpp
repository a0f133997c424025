/*
 * Starts an Xvfb through startXServer with a screen string built from the options, and switches
 * MIT-SHM and DAMAGE on or off by them. xdotool runs against the display, and the destructor stops
 * the server.
 */
#include "XvfbServer.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "TestSupport.h"
#include "XServerProcess.h"

namespace trevalo::test {

XvfbServer::XvfbServer(XvfbOptions options) {
    // E.g. the default options give "640x480x24".
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    StartedXServer server =
        startXServer({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                      options.sharedMemory ? "+extension" : "-extension", "MIT-SHM",
                      options.damage ? "+extension" : "-extension", "DAMAGE"});
    pid_ = server.pid;
    display_ = std::move(server.display);
    error_ = std::move(server.error);
}

XvfbServer::~XvfbServer() {
    stop();
}

bool XvfbServer::xdotool(const std::vector<std::string>& args, std::string* output) const {
    const TempDir dir("xdotool");
    const std::string log = (dir / "log").string();
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    // xdotool gets only DISPLAY and PATH, with /usr/bin when PATH is unset. Its output and errors
    // share one log in a temporary folder that is removed on return.
    const pid_t pid = spawnProgram(
        argv, {"DISPLAY=" + display_, std::string("PATH=") + (path ? path : "/usr/bin")}, log, log);
    // A status of -1 (not started, or killed at the 30 s limit) fails before WIFEXITED looks at
    // it.
    const int status = pid > 0 ? waitForChild(pid, std::chrono::seconds(30)) : -1;
    if (output) *output = readText(log);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void XvfbServer::stop() {
    stopXServer(pid_);
    display_.clear();
}

}  // namespace trevalo::test
