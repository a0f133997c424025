// Reads back the FLV files that the RTMP test server records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace trevalo::test {

// One tag of an FLV file.
struct FlvTag {
    uint8_t type = 0;  // 8 audio, 9 video, 18 script data
    uint32_t timestamp = 0;
    std::vector<uint8_t> body;
};

struct FlvFile {
    std::string error;  // empty when the whole file parsed
    std::vector<FlvTag> tags;

    // The tags of one type, in file order.
    std::vector<FlvTag> of(uint8_t type) const;
};

// Reads the 9-byte header, the PreviousTagSize fields and every tag.
FlvFile readFlv(const std::filesystem::path& path);

}  // namespace trevalo::test
