/*
 * Runs a private pulseaudio daemon in a folder made by mkdtemp: startDaemon writes a start-up
 * script, spawns the daemon and polls its unix socket until a connection succeeds. Every helper
 * runs pactl or pacat through run(), which gives the child a fixed environment rooted in the
 * folder and then either waits for exit status 0 or records the pid in pid_ or players_.
 * configure() saves each command as a script line, so a restart() replays it; fifos_ holds paths
 * that restart() deletes first. Every failure goes through fail(), which stores the message with
 * the daemon's log so that ok() turns false.
 */
#include "PulseServer.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when the child exits with status 0 within `limit`; otherwise it is
// killed and reaped.
bool exitsCleanly(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so this polls every 2 ms until it
    // exits or the limit passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    // A child ended by a signal is not WIFEXITED, so it counts as failing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool accepts(const std::string& socketPath) {
    const Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that cannot fit with its terminator in sun_path (108 bytes on Linux) can never be
    // connected to; the copy below includes the terminating zero.
    if (fd.get() < 0 || socketPath.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A successful connect means the native protocol module has loaded, which the script does
    // last.
    return connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

}  // namespace

PulseServer::PulseServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trevalo-pulse-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds the folder's real
    // name.
    if (!mkdtemp(pattern.data())) {
        fail("mkdtemp failed for " + pattern);
        return;
    }
    dir_ = pattern;
    // The same socket path startDaemon loads, so restart() keeps server() valid.
    server_ = "unix:" + dir_ + "/native";
    // The result is not checked here; a failure is already recorded in error_ by fail().
    startDaemon();
}

bool PulseServer::startDaemon() {
    const std::string socketPath = dir_ + "/native";
    const std::string script = dir_ + "/server.pa";
    {
        std::ofstream out(script);
        out << "load-module module-null-sink sink_name=nullsink rate=32000\n"
            // A null sink renders two seconds ahead until a reader asks for
            // less, so a capture would wait that long for its first buffer.
            // A 20 ms loopback reader keeps it ticking; the suspend and resume
            // drop the long block it began with.
            << "load-module module-null-sink sink_name=ticksink rate=32000\n"
            << "load-module module-loopback source=nullsink.monitor sink=ticksink"
               " latency_msec=20 source_dont_move=true sink_dont_move=true\n"
            << "suspend-sink nullsink 1\n"
            << "suspend-sink nullsink 0\n"
            << "set-default-sink nullsink\n"
            << "set-default-source nullsink.monitor\n";
        // What configure() changed, so that a restarted server is the same.
        for (const std::string& line : configured_) out << line << "\n";
        // Last: the socket appears once everything above is in place.
        out << "load-module module-native-protocol-unix socket=" << socketPath
            << " auth-anonymous=1\n";
        if (!out) return fail("could not write " + script);
    }
    // Runs as root too: --system=false with private runtime, state and
    // config folders; no D-Bus, no realtime scheduling, never exits idle.
    if (!run({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--use-pid-file=no",
              "--exit-idle-time=-1", "--disallow-exit", "--realtime=no", "--high-priority=no",
              "--log-target=stderr", "-F", script},
             &pid_, "daemon.log"))
        return false;
    // Polls every 5 ms for up to 20 s; a daemon that dies early is seen by waitpid at once instead
    // of after the full wait.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!accepts(socketPath)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped, so clearing pid_ keeps kill() and the destructor from signalling a
            // pid that may be reused.
            pid_ = -1;
            return fail("pulseaudio exited during start-up");
        }
        if (std::chrono::steady_clock::now() > end)
            return fail("pulseaudio did not open " + socketPath);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

PulseServer::~PulseServer() {
    // Players are pacat clients; they are killed and reaped before the daemon goes.
    for (const pid_t player : players_) {
        ::kill(player, SIGKILL);
        waitpid(player, nullptr, 0);
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);
        // The SIGCONT lets a daemon stopped by pause() act on the SIGTERM; a daemon that does not
        // exit within 3 s is killed.
        exitsCleanly(pid_, 3s);  // reaped, killed first when it hangs
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

// Always returns false, so callers can write return fail(...); each call overwrites the previous
// message.
bool PulseServer::fail(const std::string& what) {
    error_ = what;
    const std::string daemonLog = log();
    if (!daemonLog.empty()) error_ += "\n--- pulseaudio log ---\n" + daemonLog;
    return false;
}

bool PulseServer::run(const std::vector<std::string>& argv, pid_t* background,
                      const std::string& logName) {
    // Clients and daemon see only the test's folder: no user config, cookie
    // or session bus.
    const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                          "HOME=" + dir_,
                                          "XDG_RUNTIME_DIR=" + dir_,
                                          "XDG_CONFIG_HOME=" + dir_ + "/config",
                                          "PULSE_RUNTIME_PATH=" + dir_,
                                          "PULSE_STATE_PATH=" + dir_ + "/state",
                                          "LANG=C"};
    const std::string logPath = dir_ + "/" + logName;
    // A negative pid means the spawn itself failed.
    const pid_t pid = spawnLogged(argv, env, logPath);
    if (pid < 0) return fail("could not start " + argv[0]);
    if (background) {
        *background = pid;
        return true;
    }
    // A client still running after 20 s is killed by exitsCleanly and counts as failing.
    if (exitsCleanly(pid, 20s)) return true;
    std::string command;
    for (const std::string& a : argv) command += a + " ";
    // The message lists the command line and the contents of the log the command wrote into.
    return fail(command + "failed:\n" + readFile(logPath));
}

bool PulseServer::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl", "--server=" + server_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, nullptr);
}

std::string PulseServer::pactlOutput(const std::vector<std::string>& args) {
    const std::string logName = "pactl-output.txt";
    // Deleting the previous output first means the file read below holds only what this run
    // writes.
    std::filesystem::remove(dir_ + "/" + logName);
    std::vector<std::string> argv = {"pactl", "--server=" + server_};
    argv.insert(argv.end(), args.begin(), args.end());
    // On failure the caller gets an empty string, while error_ keeps the command's output.
    if (!run(argv, nullptr, logName)) return {};
    return readFile(dir_ + "/" + logName);
}

bool PulseServer::loadSineSource(int frequency) {
    // A sine played into the sink comes out of its monitor in real time, at
    // the latency the capture asks for (module-sine-source would hand over
    // two seconds at once).
    return pactl({"load-module", "module-sine", "sink=nullsink",
                  "frequency=" + std::to_string(frequency)}) &&
           useMonitorSource();
}

bool PulseServer::configure(const std::vector<std::string>& command) {
    if (!pactl(command)) return false;
    std::string line;
    // Words are joined by single spaces, so {"set-default-source", "pipesource"} becomes
    // "set-default-source pipesource", a valid script line that startDaemon writes before the
    // socket module.
    for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
    configured_.push_back(line);
    return true;
}

bool PulseServer::usePipeSource(const std::string& fifo) {
    // The path is recorded before loading; restart() deletes every recorded path, whether or not
    // the load succeeded.
    fifos_.push_back(fifo);
    return configure({"load-module", "module-pipe-source", "source_name=pipesource", "file=" + fifo,
                      "format=s16le", "rate=48000", "channels=1"}) &&
           configure({"set-default-source", "pipesource"});
}

bool PulseServer::useSineSourceModule(int frequency) {
    return configure({"load-module", "module-sine-source", "source_name=sinesource", "rate=32000",
                      "frequency=" + std::to_string(frequency)}) &&
           configure({"set-default-source", "sinesource"});
}

bool PulseServer::useMonitorSource() {
    // Goes through pactl rather than configure, so it is not replayed by restart().
    return pactl({"set-default-source", "nullsink.monitor"});
}

bool PulseServer::playTone(int frequency, int milliseconds) {
    return playToneInto("nullsink", frequency, milliseconds);
}

bool PulseServer::useToneMicrophone(int frequency, int milliseconds) {
    // Kept ticking as the null sink is (see startDaemon).
    return pactl({"load-module", "module-null-sink", "sink_name=micsink", "rate=32000"}) &&
           pactl({"load-module", "module-loopback", "source=micsink.monitor", "sink=ticksink",
                  "latency_msec=20", "source_dont_move=true", "sink_dont_move=true"}) &&
           pactl({"suspend-sink", "micsink", "1"}) && pactl({"suspend-sink", "micsink", "0"}) &&
           pactl({"set-default-source", "micsink.monitor"}) &&
           playToneInto("micsink", frequency, milliseconds);
}

bool PulseServer::playToneInto(const std::string& sink, int frequency, int milliseconds) {
    constexpr int kRate = 32000;
    // For 500 ms: 32000 * 500 / 1000 = 16000 frames, hence 32000 samples over two channels and
    // 64000 bytes.
    const size_t frames = static_cast<size_t>(kRate) * milliseconds / 1000;
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate;
        // Both channels get the same sample; 16384 is half of full scale 32768.
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(16384 * std::sin(phase));
    }
    // The counter gives each tone its own file, so a pacat still reading an earlier tone never has
    // its file overwritten.
    const std::string file = dir_ + "/tone" + std::to_string(tones_++) + ".raw";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
        if (!out) return fail("could not write " + file);
    }
    pid_t player = -1;
    if (!run({"pacat", "--server=" + server_, "--playback", "--raw", "--format=s16le",
              "--rate=32000", "--channels=2", "--device=" + sink, file},
             &player))
        return false;
    // Recorded so that the destructor kills and reaps the player.
    players_.push_back(player);
    return true;
}

void PulseServer::kill() {
    // A pid_ of -1 means no daemon runs; nothing is signalled.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool PulseServer::restart() {
    kill();
    // A killed pipe source leaves its FIFO, and the module refuses to load
    // over an existing file.
    for (const std::string& fifo : fifos_) std::filesystem::remove(fifo);
    return startDaemon();
}

bool PulseServer::pause() {
    // Fails when no daemon runs or the signal cannot be sent.
    return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
}

bool PulseServer::resume() {
    return pid_ > 0 && ::kill(pid_, SIGCONT) == 0;
}

std::string PulseServer::log() const {
    return dir_.empty() ? std::string() : readFile(dir_ + "/daemon.log");
}

}  // namespace trevalo::test
