/*
 * Parses an FLV file read whole into memory. The header's data offset leads to a first
 * PreviousTagSize that must be zero, then each 11-byte tag header, its body and its trailing size
 * field are checked and copied in turn. Parsing stops at the first inconsistency with a message in
 * error, keeping the tags read so far.
 */
#include "FlvFile.h"

#include <fstream>
#include <iterator>

namespace trevalo::test {
namespace {

// Big-endian read of 1 to 4 bytes: {0x00, 0x01, 0x02} gives 258.
uint32_t be(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<FlvTag> FlvFile::of(uint8_t type) const {
    std::vector<FlvTag> out;
    for (const FlvTag& t : tags) {
        if (t.type == type) out.push_back(t);
    }
    return out;
}

FlvFile readFlv(const std::filesystem::path& path) {
    FlvFile file;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 13 || bytes[0] != 'F' || bytes[1] != 'L' || bytes[2] != 'V') {
        file.error = "no FLV header in " + path.string();
        return file;
    }
    // Bytes 5 to 8 of the header give the offset of the first PreviousTagSize, 9 for the usual
    // header, so the first tag starts at 13.
    size_t pos = be(&bytes[5], 4);
    if (pos + 4 > bytes.size() || be(&bytes[pos], 4) != 0) {
        file.error = "bad first PreviousTagSize";
        return file;
    }
    pos += 4;
    while (pos < bytes.size()) {
        if (pos + 11 > bytes.size()) {
            file.error = "truncated tag header at " + std::to_string(pos);
            return file;
        }
        const uint8_t* h = &bytes[pos];
        const uint32_t size = be(h + 1, 3);
        const size_t end = pos + 11 + size;
        if (end + 4 > bytes.size()) {
            file.error = "truncated tag at " + std::to_string(pos);
            return file;
        }
        // Each tag must be followed by its own total length: a 16-byte body needs 27 here.
        if (be(&bytes[end], 4) != size + 11) {
            file.error = "bad PreviousTagSize at " + std::to_string(end);
            return file;
        }
        FlvTag tag;
        tag.type = h[0] & 0x1f;
        // Three bytes hold the low 24 bits of the timestamp and the fourth byte the top eight.
        tag.timestamp = be(h + 4, 3) | (static_cast<uint32_t>(h[7]) << 24);
        tag.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 11),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
        file.tags.push_back(std::move(tag));
        pos = end + 4;
    }
    return file;
}

}  // namespace trevalo::test
