// What XvfbServer and VncServer share: starting an X server that reports its
// display number through -displayfd, running a tool against it, and stopping
// it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trevalo::test {

struct StartedXServer {
    pid_t pid = -1;       // -1 when the server did not start
    std::string display;  // e.g. ":57"
    std::string error;    // why it did not start
};

// Starts args (args[0] found in PATH) with "-displayfd N" added and returns
// once the server accepts connections or has failed. Test thread.
StartedXServer startXServer(std::vector<std::string> args);

// Terminates and reaps the server (killed if it lingers); sets pid to -1.
void stopXServer(pid_t& pid);

// Runs a tool to its end; false with *error holding its output when it could
// not start or did not exit with 0.
bool runTool(std::vector<std::string> args, std::string* error);

}  // namespace trevalo::test
