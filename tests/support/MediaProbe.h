// Reads back an MP4 file with libavformat and libavcodec for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trevalo::test {

struct ProbedPacket {
    int stream = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
    int size = 0;
};

struct ProbedStream {
    std::string codec;  // "aac", "h264"
    int profile = 0;
    int sampleRate = 0;
    int channels = 0;
    int width = 0;
    int height = 0;
    int timeBaseNum = 0;
    int timeBaseDen = 0;
    std::vector<uint8_t> extradata;
};

struct ProbedFile {
    std::string error;  // empty when the file opened
    std::vector<ProbedStream> streams;
    std::vector<ProbedPacket> packets;
    int decodedVideoFrames = 0;
    int decodedAudioFrames = 0;
    int decodeErrors = 0;
    std::vector<float> audioLeft;             // decoded samples of channel 0
    double audioStart = 0;                    // time (s) of audioLeft[0]
    std::vector<std::vector<uint8_t>> lumas;  // with keepLuma: Y plane of each decoded picture
    // Time (s) and mean of the Y plane of each decoded picture.
    std::vector<std::pair<double, double>> pictures;
    // Time (s) of each decoded sound frame and the index of its first sample
    // in audioLeft.
    std::vector<std::pair<double, size_t>> audioFrames;

    std::vector<ProbedPacket> packetsOf(int stream) const;
    // Index of the first stream of this codec, or -1.
    int streamOf(const std::string& codec) const;
};

// Sound-to-picture sync of a recording of `trevalo-scene --flash`: white
// flashes with a sound starting at the same instants. Times in seconds on
// the file's time line; NaN where the file has nothing to measure.
struct SyncFigures {
    // Picture onsets, halfway between the last dark and the first bright
    // picture after at least 0.5 s of dark: a flash falls between two
    // captured pictures.
    std::vector<double> flashes;
    // Sound onsets: the first 2 ms window above 0.1 after at least 0.5 s
    // below.
    std::vector<double> beeps;
    // The shift of the whole sound (s, within +-3 s) that pairs the most
    // onsets; the flash pattern skips every fifth second, so whole-second
    // shifts are told apart.
    double shift = 0;
    // (flash, beep minus flash in ms) of each flash with a beep within
    // 250 ms of flash + shift.
    std::vector<std::pair<double, double>> offsets;
    double median = 0;      // of the offsets (ms); NaN without any
    double firstVideo = 0;  // time of the first picture
    double videoEnd = 0;    // time of the last picture plus its duration
    double audioStart = 0;  // time of the first decoded sample
    double audioEnd = 0;    // time just past the last decoded sample
    // Stretches (start, end) of at least 50 ms where the sound stays below
    // 0.1, in the sound track.
    std::vector<std::pair<double, double>> silences;
    // The offsets of flashes in [from, to) and their median (NaN if none).
    std::vector<double> offsetsBetween(double from, double to) const;
    static double medianOf(std::vector<double> values);
};

// Measures a file read by probeFile.
SyncFigures measureSync(const ProbedFile& file);

// Opens, demuxes and decodes every packet of the file; with keepLuma the Y
// plane of every decoded picture is kept (width * height bytes each).
ProbedFile probeFile(const std::string& path, bool keepLuma = false);

// The raw packets of one stream, in file order.
std::vector<std::vector<uint8_t>> readSamples(const std::string& path, int stream = 0);

// The Y plane of a BGRA picture scaled to width x height as the writers scale.
std::vector<uint8_t> scaledLuma(const std::vector<uint8_t>& bgra, int srcWidth, int srcHeight,
                                int width, int height);

// Peak signal-to-noise ratio of two planes of equal size, in dB (0 when the
// sizes differ, 99 when equal).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The frequency in [lo, hi] Hz (1 Hz steps) with the most energy.
double strongestFrequency(const std::vector<float>& samples, int sampleRate, int lo, int hi);

}  // namespace trevalo::test
