#include "XvfbServer.h"

#include "XServerProcess.h"

namespace trevalo::test {

XvfbServer::XvfbServer(XvfbOptions options) {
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

void XvfbServer::stop() {
    stopXServer(pid_);
    display_.clear();
}

}  // namespace trevalo::test
