// Synthetic media for demonstrations, tests and benchmarks: a moving picture
// encoded with libx264 into Annex B access units shaped as the encoder path
// delivers them, and a PCM sine. Not used by the product's recording path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trevalo::synth {

// Draws frame `index` of the moving test scene as BGRA (stride width * 4).
void drawBgra(int index, int width, int height, uint8_t* bgra);

// Encodes the moving scene. Every access unit uses four-byte start codes; a
// key frame carries SPS, PPS and the IDR slice in this order; SEI and access
// unit delimiters are left out. One thread at a time.
class H264Source {
  public:
    H264Source(int width, int height, int fps, int bitrate, int keyInterval);
    ~H264Source();
    H264Source(const H264Source&) = delete;
    H264Source& operator=(const H264Source&) = delete;

    // Empty when the encoder could not be opened.
    const std::string& error() const { return error_; }

    // Encodes the next picture into `unit`. Returns false on an encoder error.
    bool next(std::vector<uint8_t>& unit);

    // The picture that produced the last unit, in BGRA.
    const std::vector<uint8_t>& lastPicture() const { return bgra_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
    std::vector<uint8_t> bgra_;
    int index_ = 0;
};

// Interleaved s16 stereo sine of `frequency` Hz, `frames` sample frames long,
// starting at sample frame `offset`.
std::vector<int16_t> sineStereo(double frequency, int sampleRate, int frames, int64_t offset,
                                double amplitude = 0.5);

}  // namespace trevalo::synth
