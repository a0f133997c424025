// Microphone capture from the default PulseAudio source (PipeWire systems
// through pipewire-pulse): interleaved s16le PCM, handed over one filled
// buffer at a time on the capture's own thread.
#pragma once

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
        uint32_t bufferBytes = 12804;  // at most this many bytes per callback
    };
    // Receives one buffer (borrowed for the call) on the capture thread.
    using Callback = std::function<void(const uint8_t* data, uint32_t bytes)>;

    AudioInput();
    ~AudioInput();  // stops first
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Connects to the sound server (server empty: the default one) and starts
    // capturing. False, with error() set, when no server is reachable or the
    // stream is refused; nothing runs then. Any thread.
    bool start(const Format& format, Callback callback, const std::string& server = {});

    // Stops capturing; returns after the last callback has returned. Any
    // thread but the capture thread. Harmless when not running.
    void stop();

    bool running() const;
    std::string error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trevalo::platform
