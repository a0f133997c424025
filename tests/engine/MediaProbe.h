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
    std::vector<float> audioLeft;  // decoded samples of channel 0

    std::vector<ProbedPacket> packetsOf(int stream) const;
    // Index of the first stream of this codec, or -1.
    int streamOf(const std::string& codec) const;
};

// Opens, demuxes and decodes every packet of the file.
ProbedFile probeFile(const std::string& path);

// The frequency in [lo, hi] Hz (1 Hz steps) with the most energy.
double strongestFrequency(const std::vector<float>& samples, int sampleRate, int lo, int hi);

}  // namespace trevalo::test
