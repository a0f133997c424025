// The microphone recorder: 16-bit stereo PCM at 32000 Hz from the default
// sound source, every filled buffer handed to the media engine with the
// instant it was captured. A worker of its own connects to the sound server,
// so a slow or missing server never holds up the recording, and connects
// again when a server that was lost comes back. With the system sound it
// captures the default output's monitor too and hands the engine the mix of
// both; either one goes on alone while the other is missing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trevalo {

class AudioMixer;

namespace platform {
class AudioInput;
}

class AudioOperation {
  public:
    // Bytes per buffer: 3201 stereo frames, about 100 ms.
    static constexpr uint32_t kFrameSize = 12804;
    static constexpr int kSampleRate = 32000;
    static constexpr int kChannels = 2;
    // How long a sound server may take to answer, and the pause between two
    // attempts to reach one.
    static constexpr std::chrono::milliseconds kConnectTimeout{1000};
    static constexpr std::chrono::milliseconds kRetryPause{250};
    // How long finish() waits for sound the server has not handed over yet.
    static constexpr std::chrono::milliseconds kFinishLimit{2500};
    // The system sound: the monitor of the default output.
    static constexpr const char* kSystemSoundSource = "@DEFAULT_MONITOR@";
    // How far one mixed capture may lag the other before the sound goes on
    // without it: on a busy machine a sound server hands one source over
    // more than a second behind the other.
    static constexpr std::chrono::milliseconds kMixLagLimit{3000};

    // What is recorded; volumes are clamped to 0..4.
    struct Sources {
        bool systemSound = false;  // the system sound too, mixed with the microphone
        double microphoneVolume = 1.0;
        double systemSoundVolume = 1.0;
    };

    using Clock = std::chrono::steady_clock;
    // What the user should know about the sound of a recording, each told at
    // most once per recording, with the cause.
    enum class Event {
        Unavailable,  // no sound server answered at the start: no sound
        Lost,         // the server went away: silent until it is back
    };
    // Called on the worker's thread.
    using EventHandler = std::function<void(Event event, const std::string& why)>;

    // server: the sound server to use; empty for the default one.
    explicit AudioOperation(std::string server = {});
    ~AudioOperation();  // stops first
    AudioOperation(const AudioOperation&) = delete;
    AudioOperation& operator=(const AudioOperation&) = delete;

    // Starts capturing without waiting for the sound server: each buffer (or
    // block of the mix) goes to torvane_push_audio_at, timed in milliseconds
    // since `origin` (the video's time 0). Without a sound server answering
    // within kConnectTimeout the recording goes on with silence; a lost
    // server is tried again every kRetryPause, the gap silent and on time.
    // Always true. Main thread.
    bool start(Clock::time_point origin);

    // Stops capturing; no buffer reaches the engine after it returns. Waits
    // at most kConnectTimeout for a connection attempt under way. Capture
    // thread of the recorder.
    void stop();

    // Waits until the sound captured up to `until` has reached the engine
    // (sound servers hand sound over up to seconds late), at most
    // kFinishLimit and not once the server was lost, then stops. Capture
    // thread of the recorder.
    void finish(Clock::time_point until);

    // Receives the events of later recordings. Main thread, while stopped.
    void setEventHandler(EventHandler handler) { _onEvent = std::move(handler); }
    // What later recordings capture. Main thread, while stopped.
    void setSources(Sources sources);

    // True while sound is being captured. Any thread.
    bool recording() const { return _recording; }
    const std::string& fileName() const { return _fileName; }

  private:
    static constexpr int kMicrophone = 0;
    static constexpr int kSystemSound = 1;

    void supervise(Clock::time_point origin);
    void tell(Event event, const std::string& why);
    // Capture threads, the worker, or stop() for the last blocks.
    void deliver(const uint8_t* data, uint32_t bytes, Clock::time_point captured);
    void deliverMicrophone(const uint8_t* data, uint32_t bytes, Clock::time_point captured);
    void halt(Clock::time_point until);

    const std::string _server;
    // The microphone and the system sound; the worker's while it runs.
    std::array<std::unique_ptr<platform::AudioInput>, 2> _inputs;
    // Whether a capture's sound is taken yet: not before the worker checked
    // that it is not the other one's source. Set by the worker, read by the
    // capture threads.
    std::array<std::atomic<bool>, 2> _admitted{};
    EventHandler _onEvent;  // set while stopped
    Sources _sources;       // set while stopped
    // With the system sound, while running: the capture threads push into it
    // and the worker fills its silence; set while stopped.
    std::unique_ptr<AudioMixer> _mixer;
    // The microphone at its volume, without a mix: its capture thread's.
    std::vector<int16_t> _scaled;
    Clock::time_point _origin;  // set while stopped; the engine's time 0
    bool _mixing = false;       // set while stopped: the system sound is on
    std::thread _worker;        // started by start, joined by stop
    std::atomic<bool> _recording{false};
    std::string _fileName;

    // Guards what follows; _wake tells of every change.
    std::mutex _lock;
    std::condition_variable _wake;
    bool _stopping = false;            // stop() was called
    std::array<bool, 2> _lost{};       // a running capture ended on its own
    Clock::time_point _capturedUntil;  // end of the sound handed to the engine
};

}  // namespace trevalo
