/*
 * Reads MP4 bytes directly, as a reader of a partly written file would see them. boxesIn walks one
 * level of boxes from their size and type headers. findAvcC uses it to descend from the top-level
 * moov through a fixed chain of first matching children. scanNals walks 4-byte length-prefixed NAL
 * units and counts slices that start a picture. probeVideo instead decodes through probeFile and
 * converts stream 0's packet times to milliseconds.
 */
#include "Mp4Inspect.h"

#include "MediaProbe.h"

#include <fstream>
#include <iterator>

namespace trevalo::test {
namespace {

// Big-endian read of four bytes; the caller must ensure at + 4 <= b.size().
uint32_t be32(const std::vector<uint8_t>& b, uint64_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

uint64_t be64(const std::vector<uint8_t>& b, uint64_t at) {
    return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

// Searches only the parent's payload, starting skip bytes past its header, and returns the first
// box of that type, so with several trak boxes only the first is followed.
std::optional<Box> child(const std::vector<uint8_t>& bytes, const Box& parent, uint64_t skip,
                         const std::string& type) {
    for (const Box& b :
         boxesIn(bytes, parent.offset + parent.header + skip, parent.offset + parent.size)) {
        if (b.type == type) return b;
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `end` is clamped to the byte count, so a cut file stops at the last complete header; a box's
// size is not clamped, so a box may reach past `end`.
std::vector<Box> boxesIn(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
    std::vector<Box> out;
    uint64_t at = begin;
    end = std::min<uint64_t>(end, bytes.size());
    while (at + 8 <= end) {
        Box b;
        b.offset = at;
        b.sizeField = be32(bytes, at);
        b.type.assign(bytes.begin() + static_cast<ptrdiff_t>(at) + 4,
                      bytes.begin() + static_cast<ptrdiff_t>(at) + 8);
        // A size field of 1 means a 64-bit size follows the type, giving a 16-byte header; e.g.
        // size field 1 at offset 0 takes the size from bytes 8 to 15.
        if (b.sizeField == 1) {
            if (at + 16 > end) break;
            b.header = 16;
            b.size = be64(bytes, at + 8);
        } else {
            // A size field of 0 means the box runs to the end of the range.
            b.size = b.sizeField == 0 ? end - at : b.sizeField;
        }
        // A size below the header (size field 2 to 7, or a short 64-bit size) would not move `at`
        // past the header, so the walk stops there.
        if (b.size < b.header) break;
        out.push_back(b);
        at += b.size;
    }
    return out;
}

std::optional<std::vector<uint8_t>> findAvcC(const std::vector<uint8_t>& bytes) {
    std::optional<Box> box;
    // When there are several top-level moov boxes, the last one wins.
    for (const Box& b : topLevelBoxes(bytes)) {
        if (b.type == "moov") box = b;
    }
    // stsd: version, flags and entry count precede the entries; avc1: 78 bytes
    // of visual sample entry precede its boxes.
    const std::pair<const char*, uint64_t> path[] = {
        {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsd", 0}, {"avc1", 8}, {"avcC", 78}};
    for (const auto& [type, skip] : path) {
        if (!box) return std::nullopt;
        box = child(bytes, *box, skip, type);
    }
    // The avcC box must lie wholly inside the bytes; a file cut inside it gives nullopt.
    if (!box || box->offset + box->size > bytes.size()) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(box->offset + box->header),
                                bytes.begin() + static_cast<ptrdiff_t>(box->offset + box->size));
}

NalScan scanNals(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
    NalScan out;
    uint64_t at = begin;
    end = std::min<uint64_t>(end, bytes.size());
    // Needs the length prefix and at least the NAL header byte before reading a unit.
    while (at + 4 < end) {
        const uint32_t length = be32(bytes, at);
        // A zero length or a unit cut by `end` ends the scan, so consumed counts only whole units.
        if (length == 0 || at + 4 + length > end) break;
        const uint8_t header = bytes[at + 4];
        // The low five bits of the NAL header are nal_unit_type.
        const int type = header & 0x1f;
        out.types.push_back(type);
        // first_mb_in_slice is ue(v); its value is 0 exactly when the first bit is 1.
        if ((type == 1 || type == 5) && length > 1 && (bytes[at + 5] & 0x80)) ++out.pictures;
        at += 4 + length;
        out.consumed = at - begin;
    }
    return out;
}

ProbedVideo probeVideo(const std::string& path) {
    // Decodes with keepLuma so the Y planes can be copied into the result.
    const ProbedFile file = probeFile(path, true);
    ProbedVideo out;
    out.error = file.error;
    if (!out.error.empty()) return out;
    if (file.streams.empty()) {
        out.error = "no stream";
        return out;
    }
    const ProbedStream& st = file.streams[0];
    out.codec = st.codec;
    out.width = st.width;
    out.height = st.height;
    // Milliseconds per time-base tick; e.g. a 1/90000 time base gives 1/90 ms, so pts 3000 becomes
    // 33.3 ms.
    const double msPerTick = 1000.0 * st.timeBaseNum / st.timeBaseDen;
    for (const ProbedPacket& p : file.packetsOf(0)) {
        out.packets.push_back({static_cast<double>(p.pts) * msPerTick,
                               static_cast<double>(p.dts) * msPerTick, p.key, p.size});
    }
    out.decodeErrors = file.decodeErrors;
    out.lumas = file.lumas;
    return out;
}

}  // namespace trevalo::test
