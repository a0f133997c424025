/*
 * Launches a headless sway in its own temporary runtime folder, rendered in software, from a
 * config that sets the output's resolution and background. It then waits until sway's Wayland and
 * IPC sockets appear in that folder and swaymsg reports the output at the requested size. Run as
 * root, it hands the folder to "nobody" and wraps sway in setpriv. swaymsg talks to the IPC socket
 * path found during start-up. kill and the destructor both reap sway and clear pid_, so calling
 * either after the other does nothing.
 */
#include "SwayServer.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SessionBus.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

// Bounds against a hung compositor, not timing checks.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kToolLimit = std::chrono::seconds(30);

// The first entry of `dir` whose name starts with `prefix` and ends with
// `suffix`, as a name; empty when there is none yet.
std::string findEntry(const std::filesystem::path& dir, const std::string& prefix,
                      const std::string& suffix, const std::string& notSuffix = {}) {
    std::error_code ec;
    // An unreadable folder sets ec and yields no entries, so the caller sees "none yet" and polls
    // again.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < suffix.size()) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        // Names ending in notSuffix are skipped. With prefix "wayland-", an empty suffix and
        // notSuffix ".lock", "wayland-1.lock" is passed over and "wayland-1" is returned.
        if (!notSuffix.empty() && name.size() >= notSuffix.size() &&
            name.compare(name.size() - notSuffix.size(), notSuffix.size(), notSuffix) == 0)
            continue;
        return name;
    }
    return {};
}

}  // namespace

SwayServer::SwayServer(SwayOptions options) : dir_(std::make_unique<TempDir>("trevalo-sway")) {
    const std::filesystem::path dir = dir_->path();
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    {
        std::ofstream config(dir / "config");
        config << "output HEADLESS-1 resolution " << size << "\n"
               << "output * bg " << options.background << " solid_color\n"
               << "xwayland disable\n";
    }
    std::vector<std::string> argv = {"sway", "-c", (dir / "config").string()};
    if (geteuid() == 0) {
        // sway will not run as root; the folder becomes the user's, as a
        // runtime folder is.
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            error_ = "sway will not run as root, and there is no user \"nobody\" to run it as";
            return;
        }
        // The folder must belong to "nobody" before sway starts, or sway could not create its
        // sockets in it.
        if (chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error_ = "cannot give the runtime folder to the user \"nobody\"";
            return;
        }
        // Changing user ids clears a parent-death signal set earlier, so setpriv sets it again
        // after switching.
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                   "--pdeathsig", "KILL"});
    }
    chmod(dir.c_str(), 0700);
    const char* path = std::getenv("PATH");
    // spawnLogged passes exactly this list as the environment. The WLR_ variables select the
    // headless backend and the pixman renderer, and let sway run without input devices.
    const std::vector<std::string> env = {
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + dir.string(),
        "XDG_RUNTIME_DIR=" + dir.string(),
        "WLR_BACKENDS=headless",
        "WLR_RENDERER=pixman",
        "WLR_LIBINPUT_NO_DEVICES=1",
    };
    const std::string log = (dir / "sway.log").string();
    pid_ = spawnLogged(argv, env, log);
    if (pid_ <= 0) {
        error_ = "cannot start sway";
        return;
    }

    // Its sockets appear once it serves; the output has its size once the
    // configuration is applied.
    const std::string wanted = "\"width\":" + std::to_string(options.width) +
                               ",\"height\":" + std::to_string(options.height);
    std::string outputs;
    const bool started = eventually(
        [&] {
            // Returning true stops the wait when sway dies; childRunning has then cleared pid_,
            // which the check after the wait reads.
            if (!childRunning(pid_)) return true;
            // Each socket is searched for only until it is found.
            if (socketName_.empty()) socketName_ = findEntry(dir, "wayland-", "", ".lock");
            if (ipcSocket_.empty()) {
                const std::string ipc = findEntry(dir, "sway-ipc.", ".sock");
                if (!ipc.empty()) ipcSocket_ = (dir / ipc).string();
            }
            if (socketName_.empty() || ipcSocket_.empty()) return false;
            if (!swaymsg({"-r", "-t", "get_outputs"}, &outputs)) return false;
            std::erase_if(outputs,
                          [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
            return outputs.find(wanted) != std::string::npos;
        },
        kStartLimit);
    // A false `started` with a live pid means the 20 s limit passed, and stopChild then ends sway.
    // A cleared pid means sway exited.
    if (!started || pid_ <= 0) {
        error_ = std::string(pid_ <= 0 ? "sway exited while starting" : "sway did not start") +
                 " (outputs: " + outputs + "); its log: " + readText(log);
        stopChild(pid_);
    }
}

SwayServer::~SwayServer() {
    stopChild(pid_);
}

std::string SwayServer::runtimeDir() const {
    return dir_->path().string();
}

std::string SwayServer::display() const {
    return (dir_->path() / socketName_).string();
}

bool SwayServer::swaymsg(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"swaymsg", "-s", ipcSocket_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (dir_->path() / "swaymsg.out").string();
    // Removed first because spawnLogged appends, so *output holds only this run.
    std::filesystem::remove(out);
    const char* path = std::getenv("PATH");
    const pid_t pid =
        spawnLogged(argv, {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, out);
    if (pid <= 0) return false;
    const int status = waitForChild(pid, kToolLimit);
    if (output) *output = readText(out);
    // waitForChild returns -1 after killing a tool that ran past 30 s, so a timeout reads as
    // failure.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SwayServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so the wait returns promptly. Clearing pid_ makes the destructor's
    // stopChild do nothing.
    waitForChild(pid_, kToolLimit);
    pid_ = -1;
}

}  // namespace trevalo::test
