// Reads back an MP4 file with libavformat and libavcodec for the tests.
#pragma once

#include <cstdint>
#include <string>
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

    std::vector<ProbedPacket> packetsOf(int stream) const;
    // Index of the first stream of this codec, or -1.
    int streamOf(const std::string& codec) const;
};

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
