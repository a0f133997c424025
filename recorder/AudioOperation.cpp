/*
 * Captures the microphone, and optionally the system sound, on a worker thread and hands each
 * buffer to the engine through torvane_push_audio_at, timed in milliseconds since the origin.
 * Without the system sound, microphone buffers are scaled to their volume and delivered directly;
 * with it, both captures push into an AudioMixer whose output calls deliver. The worker starts the
 * captures, retries them after kRetryPause, learns of losses through _lost, and feeds silence
 * while nothing runs. _lock and _wake are shared by the worker, the capture callbacks, finish and
 * halt, and _capturedUntil lets finish wait for sound. Call setSources while stopped, then start,
 * then finish or stop.
 */
#include "AudioOperation.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "AudioInput.h"
#include "AudioMixer.h"
#include "Log.h"
#include "ThreadName.h"
#include "torvane.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "AudioOperation";
constexpr const char* kNames[2] = {"microphone", "system sound"};

// Bytes over the frame size give frames, and frames over the rate give time; multiplying first
// keeps precision. For 12804 bytes: 12804 / 4 = 3201 frames, and 1000000 * 12804 / 4 / 32000 =
// 100031 µs after integer division.
constexpr std::chrono::microseconds lengthOf(uint32_t bytes) {
    return std::chrono::microseconds(1000000LL * bytes / (AudioOperation::kChannels * 2) /
                                     AudioOperation::kSampleRate);
}

// NaN or infinity become 1.0; 5.0 becomes 4.0 and -1.0 becomes 0.0.
double volumeOf(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 4.0) : 1.0;
}

}  // namespace

AudioOperation::AudioOperation(std::string server)
    : _server(std::move(server)),
      _inputs{std::make_unique<platform::AudioInput>(), std::make_unique<platform::AudioInput>()},
      _scaled(kFrameSize / 2) {}

AudioOperation::~AudioOperation() {
    stop();
}

// The mixer is made the first time the system sound is asked for and kept after that; its output
// lambda sends every mixed block through deliver.
void AudioOperation::setSources(Sources sources) {
    sources.microphoneVolume = volumeOf(sources.microphoneVolume);
    sources.systemSoundVolume = volumeOf(sources.systemSoundVolume);
    _sources = sources;
    if (_sources.systemSound && !_mixer) {
        AudioMixer::Format format;
        format.sampleRate = kSampleRate;
        format.channels = kChannels;
        format.blockBytes = kFrameSize;
        format.slack = std::chrono::milliseconds(TORVANE_AUDIO_SLACK_MS);
        format.lagLimit = kMixLagLimit;
        _mixer = std::make_unique<AudioMixer>(
            format, [this](const uint8_t* data, uint32_t bytes, Clock::time_point start) {
                deliver(data, bytes, start);
            });
    }
}

// stop() first joins any earlier worker and flushes its mix. _capturedUntil starts at the origin,
// so finish waits from the track's start. _mixing is fixed here, so the worker and halt agree on
// it. The mixer is reset before the worker exists, while no source pushes.
bool AudioOperation::start(Clock::time_point origin) {
    stop();
    {
        std::lock_guard lock(_lock);
        _stopping = false;
        _lost = {};
        _capturedUntil = origin;
    }
    _origin = origin;
    _mixing = _sources.systemSound;
    if (_mixing) _mixer->reset(origin, {_sources.microphoneVolume, _sources.systemSoundVolume});
    _worker = std::thread([this, origin] {
        setThreadName("audio");
        try {
            supervise(origin);
        } catch (const std::exception& e) {
            logLine(kTag, std::string("the microphone stopped: ") + e.what());
        } catch (...) {
            logLine(kTag, "the microphone stopped");
        }
        // Cleared however supervise ends, so finish stops waiting on a worker that is gone.
        _recording = false;
    });
    return true;
}

void AudioOperation::stop() {
    halt(Clock::now());
}

// The wait ends early when every counted capture is lost, the worker records nothing, or delivered
// sound reaches `until`; it lasts at most kFinishLimit.
void AudioOperation::finish(Clock::time_point until) {
    {
        std::unique_lock lock(_lock);
        const int count = _mixing ? 2 : 1;
        _wake.wait_for(lock, kFinishLimit, [&] {
            const bool allLost =
                std::all_of(_lost.begin(), _lost.begin() + count, [](bool lost) { return lost; });
            return allLost || !_recording || _capturedUntil >= until;
        });
    }
    halt(until);
}

// _stopping is set under the lock so the worker's wait predicate sees it. The inputs are stopped
// only after the join. The flush runs only if a worker ran, which means reset was called for this
// track.
void AudioOperation::halt(Clock::time_point until) {
    {
        std::lock_guard lock(_lock);
        _stopping = true;
    }
    _wake.notify_all();
    const bool ran = _worker.joinable();
    if (ran) _worker.join();
    // What the captures still hold goes out, the mix up to `until`.
    for (auto& input : _inputs) input->stop();
    if (ran && _mixing) _mixer->flush(until);
    _recording = false;
}

void AudioOperation::tell(Event event, const std::string& why) {
    logLine(kTag, event == Event::Unavailable
                      ? "no microphone, recording without sound: " + why
                      : "the sound server was lost (" + why +
                            "); the recording goes on, silent until the server is back");
    if (_onEvent) _onEvent(event, why);
}

// _capturedUntil becomes the end of this buffer: 12804 bytes captured 2 s after the origin give
// 2.100031 s.
void AudioOperation::deliver(const uint8_t* data, uint32_t bytes, Clock::time_point captured) {
    torvane_push_audio_at(
        data, bytes,
        std::chrono::duration_cast<std::chrono::milliseconds>(captured - _origin).count());
    {
        std::lock_guard lock(_lock);
        _capturedUntil = captured + lengthOf(bytes);
    }
    _wake.notify_all();
}

// A volume of exactly 1.0 passes the bytes unchanged. Otherwise each sample is scaled, rounded and
// saturated: 20000 at 2.0 gives 40000, clamped to 32767. At most the kFrameSize / 2 samples of
// _scaled are converted.
void AudioOperation::deliverMicrophone(const uint8_t* data, uint32_t bytes,
                                       Clock::time_point captured) {
    const double volume = _sources.microphoneVolume;
    if (volume == 1.0) {
        deliver(data, bytes, captured);
        return;
    }
    const auto* in = reinterpret_cast<const int16_t*>(data);
    const size_t samples = std::min<size_t>(bytes / 2, _scaled.size());
    for (size_t i = 0; i < samples; ++i)
        _scaled[i] = static_cast<int16_t>(std::clamp(std::lrint(in[i] * volume), -32768L, 32767L));
    deliver(reinterpret_cast<const uint8_t*>(_scaled.data()), static_cast<uint32_t>(samples * 2),
            captured);
}

void AudioOperation::supervise(Clock::time_point origin) {
    const bool mixing = _mixing;
    const int count = mixing ? 2 : 1;
    std::array<platform::AudioInput::Format, 2> formats;
    for (int i = 0; i < count; ++i)
        formats[i] = {kSampleRate, kChannels, kFrameSize, kConnectTimeout};
    formats[kSystemSound].source = kSystemSoundSource;
    formats[kSystemSound].streamName = "System sound";
    // A capture's sound is dropped until the worker admits it. With the mix, its index names its
    // mixer source.
    const auto callback = [this, mixing](int i) -> platform::AudioInput::Callback {
        return [this, mixing, i](const uint8_t* data, uint32_t bytes, Clock::time_point captured) {
            if (!_admitted[i]) return;
            if (mixing) {
                _mixer->push(i, data, bytes, captured);
            } else {
                deliverMicrophone(data, bytes, captured);
            }
        };
    };
    // Only records the loss and wakes the worker; the reason is read later from the input's
    // error().
    const auto ended = [this](int i) -> platform::AudioInput::EndedCallback {
        return [this, i](const std::string&) {
            {
                std::lock_guard lock(_lock);
                _lost[i] = true;
            }
            _wake.notify_all();
        };
    };
    // While nothing is captured the track goes on with silence, in blocks of
    // the capture's size, so that it spans the picture.
    static const uint8_t kSilence[kFrameSize] = {};
    const auto blockLength = lengthOf(kFrameSize);
    Clock::time_point silentFrom = origin;
    // With the mix, fillSilence does the work, and it does nothing while a source is open. Without
    // it, whole blocks go out from silentFrom: 250 ms after silentFrom, two blocks are sent and
    // silentFrom moves about 200 ms on.
    const auto feedSilence = [&] {
        const Clock::time_point now = Clock::now();
        if (mixing) {
            _mixer->fillSilence(now);
            return;
        }
        for (; silentFrom + blockLength <= now; silentFrom += blockLength)
            deliver(kSilence, kFrameSize, silentFrom);
    };

    // The worker's view of each capture.
    struct State {
        bool running = false;
        bool wasLost = false;       // lost and not back yet
        bool told = false;          // its own trouble was logged
        bool skipped = false;       // the microphone is the system sound's own source
        Clock::time_point retryAt;  // of a capture that is down
    };
    std::array<State, 2> states{};
    bool toldMissing = false;
    bool toldLost = false;
    const auto anyRunning = [&] {
        return std::any_of(states.begin(), states.begin() + count,
                           [](const State& s) { return s.running; });
    };
    // Lock released: stops capture i (its sound so far still counts).
    const auto stopCapture = [&](int i) {
        _inputs[i]->stop();
        if (mixing) _mixer->close(i);
    };

    std::unique_lock lock(_lock);
    while (!_stopping) {
        // Start what is down and due.
        std::array<std::string, 2> failed;
        for (int i = 0; i < count && !_stopping; ++i) {
            State& s = states[i];
            if (s.running || s.skipped || Clock::now() < s.retryAt) continue;
            // With the mix, the capture is not admitted until the shared-device check below. The
            // mixer is opened before the start so the first block is placed by its stamp, and it
            // is closed again if the start fails. The lock is released because the start may wait
            // up to kConnectTimeout.
            _admitted[i] = !mixing;
            lock.unlock();
            if (mixing) _mixer->open(i);
            const bool started = _inputs[i]->start(formats[i], callback(i), _server, ended(i));
            if (!started) {
                if (mixing) _mixer->close(i);
                failed[i] = _inputs[i]->error();
            }
            lock.lock();
            if (!started) {
                s.retryAt = Clock::now() + kRetryPause;
                continue;
            }
            s.running = true;
            _recording = true;
            // Only a capture that was lost and has come back logs its return.
            if (!s.wasLost) continue;
            s.wasLost = false;
            logLine(kTag, mixing ? std::string("the ") + kNames[i] + " is back; recording it again"
                                 : "the sound server is back; recording sound again");
        }
        // A machine without a microphone has the system sound as its default
        // source: taken once, not twice.
        if (mixing && states[kMicrophone].running && states[kSystemSound].running &&
            (!_admitted[kMicrophone] || !_admitted[kSystemSound])) {
            // This runs in the pass where both are running and one is not yet admitted. If both
            // name the same device, the microphone is stopped and marked skipped, so it is never
            // retried.
            const std::string device = _inputs[kSystemSound]->device();
            if (!device.empty() && _inputs[kMicrophone]->device() == device) {
                states[kMicrophone].running = false;
                states[kMicrophone].skipped = true;
                lock.unlock();
                stopCapture(kMicrophone);
                logLine(kTag, "the default source is the system sound (" + device +
                                  "); recording the system sound alone");
                lock.lock();
            }
        }
        // Admission comes after the device check, so a duplicate's sound never reached the mixer.
        for (int i = 0; i < count; ++i)
            if (states[i].running) _admitted[i] = true;

        // Captures that ended on their own (a lost server ends both).
        std::array<bool, 2> endedNow{};
        // A lost capture is retried after kRetryPause. silentFrom moves to now, so silence without
        // the mix begins at the loss.
        for (int i = 0; i < count; ++i) {
            if (!_lost[i]) continue;
            _lost[i] = false;
            endedNow[i] = true;
            states[i].running = false;
            states[i].wasLost = true;
            states[i].retryAt = Clock::now() + kRetryPause;
            silentFrom = Clock::now();
        }
        // Lost is told once, and only when no capture remains. A single lost capture is logged
        // once while the other goes on.
        const bool alone = anyRunning();
        _recording = alone;
        for (int i = 0; i < count; ++i) {
            if (!endedNow[i]) continue;
            const std::string why = _inputs[i]->error();
            lock.unlock();
            stopCapture(i);
            if (!alone && !toldLost) {
                tell(Event::Lost, why);
                toldLost = true;
            } else if (alone && !states[i].told) {
                logLine(kTag, std::string("the ") + kNames[i] + " was lost (" + why +
                                  "); recording the " + kNames[1 - i] + " alone until it is back");
                states[i].told = true;
            }
            lock.lock();
        }

        // Captures that could not start.
        for (int i = 0; i < count; ++i) {
            // Unavailable is told only when nothing runs and nothing was told before. When both
            // failed for different reasons, the second reason is appended while handling the
            // first. All told flags are then set so per-capture logs stay quiet.
            if (failed[i].empty()) continue;
            if (!anyRunning()) {
                if (toldMissing || toldLost) continue;
                std::string why = failed[i];
                if (count == 2 && !failed[1].empty() && failed[1] != why && i == 0)
                    why += "; " + std::string(kNames[1]) + ": " + failed[1];
                lock.unlock();
                tell(Event::Unavailable, why);
                lock.lock();
                toldMissing = true;
                for (State& s : states) s.told = true;
            } else if (!states[i].told) {
                logLine(kTag, std::string("no ") + kNames[i] + ", recording the " + kNames[1 - i] +
                                  " alone: " + failed[i]);
                states[i].told = true;
            }
        }

        // Wait for a loss, the next attempt or, while nothing is captured,
        // the next block of silence.
        Clock::time_point wake = Clock::time_point::max();
        // The worker wakes at the earliest retry of a capture that is down and not skipped. While
        // none runs, silence is fed and the next wake is one block later.
        for (int i = 0; i < count; ++i)
            if (!states[i].running && !states[i].skipped) wake = std::min(wake, states[i].retryAt);
        if (!anyRunning()) {
            lock.unlock();
            feedSilence();
            lock.lock();
            wake = std::min(wake, Clock::now() + blockLength);
        }
        // Only a stop or a new loss ends the wait early; retries and silence run on the timeout.
        const auto woken = [&] {
            return _stopping || std::any_of(_lost.begin(), _lost.begin() + count,
                                            [](bool lost) { return lost; });
        };
        if (wake == Clock::time_point::max()) {
            _wake.wait(lock, woken);
        } else {
            _wake.wait_until(lock, wake, woken);
        }
    }
    // Stopped while capturing: the captures hand over the rest.
    if (anyRunning()) return;
    lock.unlock();
    feedSilence();
}

}  // namespace trevalo
