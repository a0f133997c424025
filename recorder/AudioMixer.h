// Mixes the sound of captures that run on clocks of their own into one
// track. Each block is placed on the track by the instant its first sample
// was captured: a source's samples run on without a gap, and where its
// stamps stray from that running position by the slack or more it is moved
// to them, so no source drifts away from the others. A stray is followed
// only once the stamps have strayed the same way for the confirmation span,
// and then by the least of those strays: stamps made late for a moment (a
// capture or a sound server held up by a busy machine) leave the sound where
// it runs. The blocks wait in the mixer meanwhile, so a source that really
// resumed later is moved as a whole. A block of the track is
// handed out once every open source has passed its end, or once it lies the
// lag limit behind the source furthest ahead; a source that has not reached
// it then, is closed or never delivered counts as silence there, so one that
// died never stops the sound. Interleaved s16 PCM; buffers allocated once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace trevalo {

class AudioMixer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSources = 2;

    struct Format {
        int sampleRate = 32000;
        int channels = 2;
        // Bytes of each block handed out (whole frames); the last one of a
        // flush may be shorter.
        uint32_t blockBytes = 12804;
        // How far a block's stamp may stray from its source's running
        // position before the source is moved to it.
        std::chrono::milliseconds slack{30};
        // How far the track may lag the source furthest ahead while it
        // waits for the others.
        std::chrono::milliseconds lagLimit{1000};
        // How long a source's stamps must stray before it is moved.
        std::chrono::milliseconds confirmation{400};
    };
    // Receives one mixed block (borrowed for the call) and the instant of
    // its first sample; each block starts where the one before ended. Called
    // on the thread of the mixer call that completed the block, with the
    // mixer's lock held: it must not call the mixer.
    using Output =
        std::function<void(const uint8_t* data, uint32_t bytes, Clock::time_point start)>;

    // Allocates the buffers. Any thread.
    AudioMixer(Format format, Output output);
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Begins a new track at `origin`, every source closed and nothing held;
    // each source's samples are scaled by its volume (clamped to 0..4) with
    // saturation. The supervisor of the captures, while no source pushes.
    void reset(Clock::time_point origin, std::array<double, kSources> volumes);

    // A capture of `source` begins: the track waits for its sound (up to
    // the lag limit), and its first block is placed by its stamp. Any thread.
    void open(int source);
    // The capture of `source` ended: the track goes on without it; what it
    // delivered is still mixed. Any thread.
    void close(int source);

    // One block of `source` (borrowed for the call), its first sample
    // captured at `captured`; sound before what was already handed out is
    // dropped. Capture thread of the source.
    void push(int source, const uint8_t* data, uint32_t bytes, Clock::time_point captured);

    // While no source is open: hands out whole blocks up to `until`,
    // silence where nothing was captured. Does nothing while one is open.
    // Any thread.
    void fillSilence(Clock::time_point until);

    // Hands out everything held and silence up to `until`, the last block
    // shorter if need be. Last call before reset(); any thread, once no
    // source pushes.
    void flush(Clock::time_point until);

  private:
    struct Source {
        std::vector<int16_t> ring;  // sound at track positions [_out, _out + _capacity)
        float volume = 1.0F;
        int64_t written = 0;  // position just past its last sample
        bool open = false;
        bool placed = false;  // its running position was set by a block
        // Blocks whose stamps strayed, one after another, until the stray is
        // confirmed or ends; heldStray is the least of their strays.
        std::vector<int16_t> held;
        int64_t heldFrames = 0;
        int64_t heldStray = 0;
    };

    int64_t positionOf(Clock::time_point t) const;
    Clock::time_point timeOf(int64_t position) const;
    bool ready() const;
    void emit(int64_t frames);
    void place(Source& s, const int16_t* samples, int64_t frames, int64_t start);
    void release(Source& s, int64_t shift);
    void write(Source& s, const int16_t* samples, int64_t from, int64_t frames);

    const Format _format;
    const Output _output;
    const int64_t _blockFrames;
    const int64_t _slackFrames;
    const int64_t _lagFrames;
    const int64_t _confirmFrames;
    const int64_t _capacity;  // frames of each ring

    // Guards what follows; held while the output runs.
    mutable std::mutex _lock;
    Clock::time_point _origin;
    int64_t _out = 0;  // track position of the next block handed out
    std::array<Source, kSources> _sources;
    std::vector<int16_t> _block;  // the block being handed out
};

}  // namespace trevalo
