// The microphone recorder: 16-bit stereo PCM at 32000 Hz from the default
// sound source, every filled buffer handed to the media engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace trevalo {

namespace platform {
class AudioInput;
}

class AudioOperation {
  public:
    // Bytes per buffer: 3201 stereo frames, about 100 ms.
    static constexpr uint32_t kFrameSize = 12804;
    static constexpr int kSampleRate = 32000;
    static constexpr int kChannels = 2;

    // server: the sound server to use; empty for the default one.
    explicit AudioOperation(std::string server = {});
    ~AudioOperation();
    AudioOperation(const AudioOperation&) = delete;
    AudioOperation& operator=(const AudioOperation&) = delete;

    // Starts capturing; each buffer goes to torvane_push_audio on the
    // capture's own thread. Without a reachable sound server one line is
    // logged and the recording goes on without sound. Always true. Main thread.
    bool start();

    // Stops capturing; no buffer reaches the engine after it returns.
    // Capture thread of the recorder.
    void stop();

    bool recording() const { return _recording; }
    const std::string& fileName() const { return _fileName; }

  private:
    std::string _server;
    std::unique_ptr<platform::AudioInput> _input;
    std::atomic<bool> _recording{false};
    std::string _fileName;
};

}  // namespace trevalo
