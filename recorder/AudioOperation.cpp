#include "AudioOperation.h"

#include "AudioInput.h"
#include "Log.h"
#include "torvane.h"

namespace trevalo {

AudioOperation::AudioOperation(std::string server)
    : _server(std::move(server)), _input(std::make_unique<platform::AudioInput>()) {}

AudioOperation::~AudioOperation() {
    stop();
}

bool AudioOperation::start() {
    const platform::AudioInput::Format format{kSampleRate, kChannels, kFrameSize};
    const bool started = _input->start(
        format, [](const uint8_t* data, uint32_t bytes) { torvane_push_audio(data, bytes); },
        _server);
    if (!started) {
        logLine("AudioOperation", "no microphone, recording without sound: " + _input->error());
    }
    _recording = started;
    return true;
}

void AudioOperation::stop() {
    _input->stop();
    _recording = false;
}

}  // namespace trevalo
