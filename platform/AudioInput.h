// Microphone capture from the default PulseAudio source (PipeWire systems
// through pipewire-pulse): interleaved s16le PCM, handed over one filled
// buffer at a time on the capture's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trevalo::platform {

class AudioInput {
  public:
    struct Format {
        int sampleRate = 32000;
        int channels = 2;
        // At most this many bytes per callback: whole frames only, so a size
        // that is not a multiple of 2 * channels is rounded down.
        uint32_t bufferBytes = 12804;
        // Bound on connecting and opening the stream, for servers that
        // accept the connection but never answer.
        std::chrono::milliseconds connectTimeout{3000};
        // The source to capture, such as "@DEFAULT_MONITOR@" (what the
        // default output plays); empty: the default source.
        std::string source;
        // What the server's clients list shows for the stream.
        std::string streamName = "Microphone";
    };
    using Clock = std::chrono::steady_clock;
    // Receives one buffer (borrowed for the call) on the capture thread, with
    // the instant its first sample was captured, on the monotonic clock, from
    // the sound server's timing information (not the buffer's arrival). Every
    // buffer is full while capturing; stop() hands over what was captured
    // until then as a last, shorter buffer, on its own thread. Must not call
    // start() or stop(). An exception thrown by it ends the capture like a
    // lost server.
    using Callback =
        std::function<void(const uint8_t* data, uint32_t bytes, Clock::time_point captured)>;
    // Told once, on the capture thread, why a running capture ended on its
    // own (server lost, callback threw). Must not call start() or stop().
    using EndedCallback = std::function<void(const std::string& why)>;

    AudioInput();
    ~AudioInput();  // stops first
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Connects to the sound server (server empty: the default one, e.g. from
    // PULSE_SERVER; otherwise a PulseAudio address such as "unix:/path/native")
    // and starts capturing. False, with error() set, when no server is
    // reachable, it does not answer within format.connectTimeout, or the stream is
    // refused; nothing runs then and nothing is logged. A capture still running
    // is stopped first. Any thread but the capture thread; the input owns the
    // callbacks until stop() (or a failed start) destroys them.
    bool start(const Format& format, Callback callback, const std::string& server = {},
               EndedCallback ended = {});

    // Stops capturing, handing over what was captured so far; returns after
    // the last callback has returned. Any thread but the capture thread.
    // Harmless when not running.
    void stop();

    // True from a successful start until stop(), or until the capture ends on
    // its own (server lost, callback threw), which logs one line. Any thread.
    bool running() const;
    // Why start failed or the capture ended; empty after a successful start.
    // Any thread; returns a copy.
    std::string error() const;
    // The name of the source the server connected the last successful start
    // to (a default or "@DEFAULT_...@" source resolved). Any thread; returns
    // a copy.
    std::string device() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
