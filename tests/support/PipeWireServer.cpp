/*
 * Starts a session bus, the pipewire daemon and wireplumber as child processes in a private
 * temporary folder. Each one starts only after the one before it is up, and the first failure is
 * recorded in error_ with the failing process's log. The daemon counts as up once its socket file
 * pipewire-0 appears in the folder. Wireplumber counts as up once pw-cli lists a "default"
 * metadata object. The destructor stops them in reverse order.
 */
#include "PipeWireServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::test {

PipeWireServer::PipeWireServer() : dir_(std::make_unique<TempDir>("trevalo-pipewire")) {
    const std::string dir = dir_->path().string();
    // The folder serves as XDG_RUNTIME_DIR, which is meant to be private to its user.
    chmod(dir.c_str(), 0700);
    // WirePlumber leaves without a session bus.
    std::string bus;
    bus_ = startSessionBus(dir, &bus, &error_);
    if (bus_ <= 0) return;
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir,
                                          "XDG_RUNTIME_DIR=" + dir,
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus};
    daemon_ = spawnLogged({"pipewire"}, env, dir + "/pipewire.log");
    const bool up =
        daemon_ > 0 &&
        eventually([&] { return std::filesystem::exists(socket()) || !childRunning(daemon_); },
                   std::chrono::seconds(20));
    if (!up || daemon_ <= 0) {
        error_ = "pipewire did not start: " + readText(dir + "/pipewire.log");
        return;
    }
    manager_ = spawnLogged({"wireplumber"}, env, dir + "/wireplumber.log");
    if (manager_ <= 0) {
        error_ = "cannot start wireplumber";
        return;
    }
    // It links streams once it has published its "default" metadata.
    const std::string listing = dir + "/metadata.txt";
    const bool managing = eventually(
        [&] {
            if (!childRunning(manager_)) return true;
            // Each try deletes the last listing so an old output cannot satisfy the check.
            std::filesystem::remove(listing);
            const pid_t tool = spawnLogged({"pw-cli", "ls", "Metadata"}, env, listing);
            return tool > 0 && waitForChild(tool, std::chrono::seconds(10)) == 0 &&
                   readText(listing).find("\"default\"") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!managing || manager_ <= 0)
        error_ = "wireplumber did not start: " + readText(dir + "/wireplumber.log");
}

PipeWireServer::~PipeWireServer() {
    // Reverse order of start: wireplumber, then pipewire, then the bus.
    stopChild(manager_);
    stopChild(daemon_);
    stopChild(bus_);
}

std::string PipeWireServer::runtimeDir() const {
    return dir_->path().string();
}

std::string PipeWireServer::socket() const {
    return (dir_->path() / "pipewire-0").string();
}

int PipeWireServer::connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed, so copying at most sun_path minus one bytes keeps the path terminated.
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // The descriptor is closed on a failed connect, so the caller gets either a connected socket
    // or -1.
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace trevalo::test
