#include "AudioOperation.h"

#include <exception>

#include "AudioInput.h"
#include "Log.h"
#include "ThreadName.h"
#include "torvane.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "AudioOperation";

}  // namespace

AudioOperation::AudioOperation(std::string server)
    : _server(std::move(server)), _input(std::make_unique<platform::AudioInput>()) {}

AudioOperation::~AudioOperation() {
    stop();
}

bool AudioOperation::start(Clock::time_point origin) {
    stop();
    {
        std::lock_guard lock(_lock);
        _stopping = false;
        _lost = false;
        _capturedUntil = origin;
    }
    _worker = std::thread([this, origin] {
        setThreadName("audio");
        try {
            supervise(origin);
        } catch (const std::exception& e) {
            logLine(kTag, std::string("the microphone stopped: ") + e.what());
        } catch (...) {
            logLine(kTag, "the microphone stopped");
        }
        _recording = false;
    });
    return true;
}

void AudioOperation::stop() {
    {
        std::lock_guard lock(_lock);
        _stopping = true;
    }
    _wake.notify_all();
    if (_worker.joinable()) _worker.join();
    _input->stop();
    _recording = false;
}

void AudioOperation::finish(Clock::time_point until) {
    {
        std::unique_lock lock(_lock);
        _wake.wait_for(lock, kFinishLimit,
                       [&] { return _lost || !_recording || _capturedUntil >= until; });
    }
    stop();
}

void AudioOperation::tell(Event event, const std::string& why) {
    logLine(kTag, event == Event::Unavailable
                      ? "no microphone, recording without sound: " + why
                      : "the sound server was lost (" + why +
                            "); the recording goes on, silent until the server is back");
    if (_onEvent) _onEvent(event, why);
}

void AudioOperation::supervise(Clock::time_point origin) {
    platform::AudioInput::Format format{kSampleRate, kChannels, kFrameSize, kConnectTimeout};
    const auto toMs = [origin](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count();
    };
    const auto push = [this, toMs](const uint8_t* data, uint32_t bytes,
                                   Clock::time_point captured) {
        torvane_push_audio_at(data, bytes, toMs(captured));
        {
            std::lock_guard lock(_lock);
            _capturedUntil = captured + std::chrono::microseconds(1000000LL * bytes /
                                                                  (kChannels * 2) / kSampleRate);
        }
        _wake.notify_all();
    };
    const auto ended = [this](const std::string&) {
        {
            std::lock_guard lock(_lock);
            _lost = true;
        }
        _wake.notify_all();
    };
    // While nothing is captured the track goes on with silence, in blocks of
    // the capture's size, so that it spans the picture.
    static const uint8_t kSilence[kFrameSize] = {};
    const auto blockLength =
        std::chrono::microseconds(1000000LL * kFrameSize / (kChannels * 2) / kSampleRate);
    Clock::time_point silentFrom = origin;
    const auto feedSilence = [&] {
        const Clock::time_point now = Clock::now();
        for (; silentFrom + blockLength <= now; silentFrom += blockLength)
            torvane_push_audio_at(kSilence, kFrameSize, toMs(silentFrom));
    };

    bool toldMissing = false;
    bool toldLost = false;
    bool lostNow = false;
    std::unique_lock lock(_lock);
    while (!_stopping) {
        lock.unlock();
        const bool started = _input->start(format, push, _server, ended);
        lock.lock();
        if (started) {
            _recording = true;
            if (lostNow) {
                logLine(kTag, "the sound server is back; recording sound again");
                lostNow = false;
            }
            _wake.wait(lock, [this] { return _stopping || _lost; });
            _recording = false;
            if (_stopping) return;
            _lost = false;
            lostNow = true;
            silentFrom = Clock::now();
            const std::string why = _input->error();
            lock.unlock();
            _input->stop();
            if (!toldLost) {
                tell(Event::Lost, why);
                toldLost = true;
            }
            lock.lock();
        } else if (!toldMissing && !toldLost) {
            const std::string why = _input->error();
            lock.unlock();
            tell(Event::Unavailable, why);
            toldMissing = true;
            lock.lock();
        }
        // Try again after a pause, keeping the silence going meanwhile.
        const Clock::time_point retry = Clock::now() + kRetryPause;
        while (!_stopping && Clock::now() < retry) {
            lock.unlock();
            feedSilence();
            lock.lock();
            _wake.wait_for(lock, blockLength, [this] { return _stopping; });
        }
    }
    lock.unlock();
    feedSilence();
}

}  // namespace trevalo
