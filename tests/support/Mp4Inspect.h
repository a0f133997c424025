// Reads MP4 files for the platform media tests: the raw box layout and NAL
// units as a reader of a growing file sees them, and a decode with libavformat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MediaProbe.h"

namespace trevalo::test {

std::vector<uint8_t> readBytes(const std::string& path);

struct Box {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;       // up to the end of the bytes when the size field is 0
    uint32_t header = 8;     // 16 with a 64-bit size
    uint32_t sizeField = 0;  // the 32-bit field as written
};

// The boxes in [begin, end) of `bytes`; stops at a header cut by `end`.
std::vector<Box> boxesIn(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end);
inline std::vector<Box> topLevelBoxes(const std::vector<uint8_t>& bytes) {
    return boxesIn(bytes, 0, bytes.size());
}

// The decoder configuration record at moov/trak/mdia/minf/stbl/stsd/avc1/avcC.
std::optional<std::vector<uint8_t>> findAvcC(const std::vector<uint8_t>& bytes);

// Whole 4-byte length-prefixed NAL units in [begin, end).
struct NalScan {
    std::vector<int> types;  // nal_unit_type of each unit, in file order
    int pictures = 0;        // slices (types 1 and 5) with first_mb_in_slice 0
    uint64_t consumed = 0;   // bytes of the whole units, with their prefixes
};
NalScan scanNals(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end);

struct VideoPacket {
    double ptsMs = 0;
    double dtsMs = 0;
    bool key = false;
    int size = 0;
};

struct ProbedVideo {
    std::string error;  // empty when the file opened
    std::string codec;
    int width = 0;
    int height = 0;
    std::vector<VideoPacket> packets;
    int decodeErrors = 0;
    std::vector<std::vector<uint8_t>> lumas;  // Y plane of every decoded picture, width * height
};

// Demuxes and decodes the first stream of the file.
ProbedVideo probeVideo(const std::string& path);

}  // namespace trevalo::test
