/*
 * Runs an Xtigervnc server through startXServer and keeps the pid, display and error it reports.
 * resize runs xrandr against that display, and the destructor stops the server.
 */
#include "VncServer.h"

#include "XServerProcess.h"

namespace trevalo::test {

VncServer::VncServer(int width, int height) {
    StartedXServer server = startXServer(
        {"Xtigervnc", "-geometry", std::to_string(width) + "x" + std::to_string(height), "-depth",
         "24", "-nolisten", "tcp", "-noreset", "-localhost", "-rfbport", "-1", "-SecurityTypes",
         "None"});
    pid_ = server.pid;
    display_ = std::move(server.display);
    error_ = std::move(server.error);
}

VncServer::~VncServer() {
    stop();
}

bool VncServer::resize(int width, int height) {
    return runTool({"xrandr", "-display", display_, "-s",
                    std::to_string(width) + "x" + std::to_string(height)},
                   &error_);
}

void VncServer::stop() {
    // stopXServer sets pid_ to -1 and display_ is emptied, so ok() turns false.
    stopXServer(pid_);
    display_.clear();
}

}  // namespace trevalo::test
