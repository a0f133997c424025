// A private PulseAudio daemon for tests: its own folder and unix socket, a
// null sink "nullsink" at 32000 Hz as default sink, and the sink's monitor
// as default source, so what is played into the sink (loadSineSource,
// playTone) is what a capture of the default source gets, in real time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trevalo::test {

class PulseServer {
  public:
    // Starts the daemon and waits until it accepts clients; check ok().
    // Every process it starts is killed when the starting thread ends, so use
    // it from one thread that outlives it (the test's).
    PulseServer();
    // Kills and reaps the daemon and any player, removes the folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Started, and no helper below has failed since.
    bool ok() const { return error_.empty(); }
    // Why starting or the last helper failed, with the daemon's log.
    const std::string& error() const { return error_; }
    // "unix:<folder>/native": for AudioInput::start, pactl --server or
    // PULSE_SERVER of a child process.
    const std::string& server() const { return server_; }
    pid_t pid() const { return pid_; }

    // Runs `pactl --server=<server()> args...`; true when it exits with 0.
    bool pactl(const std::vector<std::string>& args);
    // What `pactl --server=<server()> args...` prints; empty when it fails.
    std::string pactlOutput(const std::vector<std::string>& args);
    // Plays an endless sine (half scale) into the null sink and makes the
    // sink's monitor the default source.
    bool loadSineSource(int frequency);
    // Makes the null sink's monitor the default source (as at start).
    bool useMonitorSource();
    // Makes a module-pipe-source reading `fifo` (s16le mono 48000 Hz; the
    // module creates the FIFO) the default source. It delivers what a writer
    // puts in the FIFO, when it arrives, and nothing while no one writes.
    bool usePipeSource(const std::string& fifo);
    // Makes a module-sine-source (half scale) the default source: it hands
    // a capture its first block the moment it connects. Its latency is fixed
    // at 2 s: it renders and delivers two seconds at a time, ahead of the
    // clock, and a mute or volume change applies to a whole block.
    bool useSineSourceModule(int frequency);
    // Runs `pactl args...` (a load-module or set-default-* command) and
    // replays it when the server is restarted.
    bool configure(const std::vector<std::string>& command);
    // Starts playing a tone (s16le stereo 32000 Hz, half scale) into the null
    // sink with pacat and returns without waiting for it to end.
    bool playTone(int frequency, int milliseconds);
    // Adds a second null sink "micsink" (32000 Hz), makes its monitor the
    // default source, and plays a tone into it as playTone does: a
    // microphone apart from the default sink's sound.
    bool useToneMicrophone(int frequency, int milliseconds);

    // SIGKILL now and reap: a server that crashed. server() stays unreachable
    // until restart().
    void kill();
    // Kills the daemon if it runs and starts a new one on the same socket,
    // with what configure() set up; returns once it accepts clients.
    bool restart();
    // SIGSTOP / SIGCONT: a server that accepts connections but never answers.
    bool pause();
    bool resume();

    // The daemon's standard error so far.
    std::string log() const;

  private:
    bool startDaemon();
    bool playToneInto(const std::string& sink, int frequency, int milliseconds);
    bool fail(const std::string& what);
    // Runs a program in the server's environment, output to `logName` in the
    // folder; with `background` returns once started, else waits for exit 0.
    bool run(const std::vector<std::string>& argv, pid_t* background,
             const std::string& logName = "clients.log");

    std::string dir_;
    std::string server_;
    std::string error_;
    pid_t pid_ = -1;
    std::vector<pid_t> players_;
    std::vector<std::string> configured_;  // script lines of configure()
    std::vector<std::string> fifos_;       // of the pipe sources
    int tones_ = 0;
};

}  // namespace trevalo::test
