/*
 * Mixes interleaved 16-bit PCM from a fixed set of sources into one track of blocks, positioned in
 * frames counted from the origin given to reset. Each source writes into its own ring of _capacity
 * frames at the position its capture time maps to; emit sums the rings at _out with each source's
 * volume, clears what it read, and hands the block and its start time to the output callback. A
 * stamp that jumps away from where a source's sound would continue is held back until enough sound
 * confirms the jump. Public calls take _lock; the private helpers run with it held.
 */
#include "AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace trevalo {
namespace {

constexpr double kMaxVolume = 4.0;

int64_t framesIn(std::chrono::milliseconds length, int sampleRate) {
    // Truncates: 20 ms at 48000 Hz gives 960 frames.
    return length.count() * sampleRate / 1000;
}

}  // namespace

AudioMixer::AudioMixer(Format format, Output output)
    : _format(format),
      _output(std::move(output)),
      _blockFrames(std::max<int64_t>(1, format.blockBytes / (2 * format.channels))),
      _slackFrames(framesIn(format.slack, format.sampleRate)),
      _lagFrames(framesIn(format.lagLimit, format.sampleRate)),
      _confirmFrames(framesIn(format.confirmation, format.sampleRate)),
      // The furthest a source runs ahead of the track: the lag limit and a
      // block pushed on top of it, with room to spare.
      _capacity(_lagFrames + _slackFrames + 3 * _blockFrames) {
    for (Source& s : _sources) {
        s.ring.assign(static_cast<size_t>(_capacity * _format.channels), 0);
        // Room for the confirmation window plus two blocks; push releases the held sound before a
        // block would overflow it.
        s.held.assign(static_cast<size_t>((_confirmFrames + 2 * _blockFrames) * _format.channels), 0);
    }
    _block.assign(static_cast<size_t>(_blockFrames * _format.channels), 0);
}

void AudioMixer::reset(Clock::time_point origin, std::array<double, kSources> volumes) {
    std::lock_guard lock(_lock);
    _origin = origin;
    _out = 0;
    for (int i = 0; i < kSources; ++i) {
        Source& s = _sources[i];
        std::fill(s.ring.begin(), s.ring.end(), int16_t{0});
        const double v = volumes[i];
        // Non-finite volumes become 1.0, others are clamped to 0..4: 7.0 gives 4.0, -1 gives 0.
        s.volume = static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, kMaxVolume) : 1.0);
        s.written = 0;
        s.open = false;
        s.placed = false;
        s.heldFrames = 0;
    }
}

void AudioMixer::open(int source) {
    std::lock_guard lock(_lock);
    Source& s = _sources.at(source);
    s.open = true;
    s.placed = false;
    // Nothing before the track's position is ever counted as written, and the next push re-anchors
    // the source at its own stamp.
    s.written = std::max(s.written, _out);
}

void AudioMixer::close(int source) {
    std::lock_guard lock(_lock);
    Source& s = _sources.at(source);
    // Held sound goes out unshifted; once the source is closed, ready no longer waits for it.
    release(s, 0);
    s.open = false;
    while (ready()) emit(_blockFrames);
}

void AudioMixer::push(int source, const uint8_t* data, uint32_t bytes, Clock::time_point captured) {
    const int frameBytes = 2 * _format.channels;
    const int64_t frames = bytes / frameBytes;
    // A trailing partial frame is dropped: 7 bytes of stereo are 1 frame.
    if (!data || frames == 0) return;
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    std::lock_guard lock(_lock);
    Source& s = _sources.at(source);
    const int64_t at = positionOf(captured);
    if (!s.placed) {
        s.placed = true;
        s.written = at;
    }
    // How far the stamp lies from where the block would follow the last one.
    const int64_t stray = at - (s.written + s.heldFrames);
    // Jitter under the slack is ignored: with slack 960, written 48000 and a stamp at 48500, the
    // block goes on at 48000.
    const bool strays = stray >= _slackFrames || stray <= -_slackFrames;
    // The held jump is not confirmed when the stamp is back in line or strays the other way, so
    // its sound is placed without shift.
    if (s.heldFrames > 0 && (!strays || (stray > 0) != (s.heldStray > 0))) release(s, 0);
    if (!strays) {
        place(s, samples, frames, s.written);
    } else {
        const int64_t least =
            s.heldFrames > 0 && std::abs(s.heldStray) < std::abs(stray) ? s.heldStray : stray;
        const int64_t room = static_cast<int64_t>(s.held.size()) / _format.channels - s.heldFrames;
        // No room left: the held sound is placed shifted, and this block follows it, since release
        // moved written past it.
        if (frames > room) {
            release(s, least);
            place(s, samples, frames, s.written);
        } else {
            std::copy_n(samples, frames * _format.channels,
                        s.held.begin() + s.heldFrames * _format.channels);
            s.heldFrames += frames;
            s.heldStray = least;
            if (s.heldFrames >= _confirmFrames) release(s, least);
        }
    }
    while (ready()) emit(_blockFrames);
}

// Lock held: places the held blocks `shift` frames from the running position.
void AudioMixer::release(Source& s, int64_t shift) {
    if (s.heldFrames == 0) return;
    const int64_t frames = s.heldFrames;
    s.heldFrames = 0;
    place(s, s.held.data(), frames, s.written + shift);
}

// Lock held: puts `frames` samples at track position `start`; sound before
// the running position is not taken twice, nor sound the track has passed.
void AudioMixer::place(Source& s, const int16_t* samples, int64_t frames, int64_t start) {
    // Sound overlapping what was already written is dropped: written 1000, start 900, 200 frames
    // gives skip 100.
    const int64_t skip = std::clamp<int64_t>(s.written - start, 0, frames);
    const int64_t end = start + frames;
    const int64_t from = std::max(start + skip, _out);
    if (end > from) {
        // A source far ahead of the track: what lags it is silence.
        while (end > _out + _capacity) emit(_blockFrames);
        const int64_t first = std::max(from, _out);
        write(s, samples + (first - start) * _format.channels, first, end - first);
    }
    // written never moves back.
    s.written = std::max(s.written, end);
}

void AudioMixer::fillSilence(Clock::time_point until) {
    std::lock_guard lock(_lock);
    // While any source is open, the sources drive output.
    if (std::any_of(_sources.begin(), _sources.end(), [](const Source& s) { return s.open; }))
        return;
    const int64_t target = positionOf(until);
    while (_out + _blockFrames <= target) emit(_blockFrames);
}

void AudioMixer::flush(Clock::time_point until) {
    std::lock_guard lock(_lock);
    int64_t target = positionOf(until);
    for (Source& s : _sources) {
        release(s, 0);
        // Output runs to the furthest written sound, and its last block may be short: _out 1000,
        // target 2500, blocks of 960 give 960 then 540.
        target = std::max(target, s.written);
    }
    while (_out < target) emit(std::min(_blockFrames, target - _out));
}

int64_t AudioMixer::positionOf(Clock::time_point t) const {
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(t - _origin).count();
    const int64_t scaled = us * _format.sampleRate;
    // Rounded to the nearest frame, also before the origin.
    return (scaled >= 0 ? scaled + 500000 : scaled - 500000) / 1000000;
}

AudioMixer::Clock::time_point AudioMixer::timeOf(int64_t position) const {
    const int64_t rate = _format.sampleRate;
    // Splitting off whole seconds keeps the product small: 48480 at 48000 Hz is 1 s plus 480 * 1e9
    // / 48000 = 10 ms.
    return _origin + std::chrono::seconds(position / rate) +
           std::chrono::nanoseconds(position % rate * 1000000000 / rate);
}

// Whether the next block can go out: every open source has passed its end,
// or the block lies the lag limit behind the source furthest ahead.
bool AudioMixer::ready() const {
    const int64_t end = _out + _blockFrames;
    int64_t lead = std::numeric_limits<int64_t>::min();
    for (const Source& s : _sources)
        if (s.open) lead = std::max(lead, s.written);
    // With no open source, lead stays at the minimum and nothing is ready.
    if (lead < end) return false;
    // With lag 4800 and blocks of 960 at _out 0, a source written to 6000 lets the block out even
    // if another has only 500; the rest of that one's block is silence.
    return end + _lagFrames <= lead ||
           std::none_of(_sources.begin(), _sources.end(),
                        [&](const Source& s) { return s.open && s.written < end; });
}

void AudioMixer::emit(int64_t frames) {
    const int channels = _format.channels;
    int16_t* out = _block.data();
    for (int64_t f = 0; f < frames; ++f) {
        const size_t at = static_cast<size_t>(((_out + f) % _capacity) * channels);
        for (int c = 0; c < channels; ++c) {
            float sum = 0;
            for (Source& s : _sources) {
                int16_t& sample = s.ring[at + c];
                sum += static_cast<float>(sample) * s.volume;
                // Cleared slots read as silence when the ring comes round to them again.
                sample = 0;
            }
            *out++ = static_cast<int16_t>(std::lrint(std::clamp(sum, -32768.0F, 32767.0F)));
        }
    }
    // Taken before _out advances, so it is the block's first frame.
    const Clock::time_point start = timeOf(_out);
    _out += frames;
    _output(reinterpret_cast<const uint8_t*>(_block.data()),
            static_cast<uint32_t>(frames * 2 * channels), start);
}

void AudioMixer::write(Source& s, const int16_t* samples, int64_t from, int64_t frames) {
    const int channels = _format.channels;
    while (frames > 0) {
        const int64_t at = from % _capacity;
        // Writes split at the ring's end: capacity 10000, from 9500, 1000 frames gives 500 at 9500
        // and then 500 at 0.
        const int64_t run = std::min(frames, _capacity - at);
        std::copy_n(samples, run * channels, s.ring.begin() + at * channels);
        samples += run * channels;
        from += run;
        frames -= run;
    }
}

}  // namespace trevalo
