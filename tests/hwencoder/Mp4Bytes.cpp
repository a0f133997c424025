/*
 * Builds MP4 byte fixtures from big-endian integers and box headers. box, largeBox and rawBox wrap
 * content in headers with correct or deliberately chosen sizes. These feed avcCRecord, tkhd and
 * videoTrak, which movie() wraps into ftyp, moov and mdat.
 */
#include "Mp4Bytes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace trevalo::test {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only the low 16 bits are kept.
Bytes be16(uint32_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The high 32 bits come first, then the low 32 bits.
Bytes be64(uint64_t v) {
    return cat({be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v))});
}

// Copies exactly four characters, whatever the string's length.
Bytes fourcc(const char* type) {
    return Bytes(type, type + 4);
}

// The size counts the 8-byte header, so 4 bytes of content give a size of 12.
Bytes box(const char* type, const Bytes& content) {
    return cat({be32(static_cast<uint32_t>(8 + content.size())), fourcc(type), content});
}

// The 64-bit size counts the 16-byte header.
Bytes largeBox(const char* type, const Bytes& content) {
    return cat({be32(1), fourcc(type), be64(16 + content.size()), content});
}

// Nothing is checked, so tests can write sizes that disagree with the bytes that follow.
Bytes rawBox(uint32_t sizeField, const char* type, const Bytes& rest) {
    return cat({be32(sizeField), fourcc(type), rest});
}

Bytes avcCRecord(const Bytes& sps, const Bytes& pps, uint8_t lengthByte) {
    Bytes r = {0x01, 0x64, 0x00, 0x1f, lengthByte};
    if (sps.empty()) {
        // The count byte keeps its top three reserved bits set, so it holds 0xe0 or 0xe1 for zero
        // or one SPS. Each parameter set is written after a 16-bit length.
        r.push_back(0xe0);
    } else {
        r.push_back(0xe1);
        r = cat({r, be16(static_cast<uint32_t>(sps.size())), sps});
    }
    if (pps.empty()) {
        r.push_back(0x00);
    } else {
        r.push_back(0x01);
        r = cat({r, be16(static_cast<uint32_t>(pps.size())), pps});
    }
    return r;
}

Bytes tkhd(bool enabled) {
    // Version 0, flags "in movie" and maybe "enabled", then 80 bytes of fields.
    Bytes content = {0x00, 0x00, 0x00, static_cast<uint8_t>(enabled ? 0x03 : 0x02)};
    content.resize(84, 0x00);
    return box("tkhd", content);
}

Bytes videoTrak(const Bytes& trakHeader, const Bytes& record) {
    // Bytes 6 and 7 of the 78 are data_reference_index, so index 7 sets its low byte to 1.
    Bytes avc1Fields(78, 0x00);
    avc1Fields[7] = 1;  // data_reference_index
    const Bytes avcC = record.empty() ? Bytes{} : box("avcC", record);
    const Bytes avc1 = box("avc1", cat({avc1Fields, avcC, box("btrt", Bytes(12, 0))}));
    // Version and flags are zero, followed by an entry count of one.
    const Bytes stsd = box("stsd", cat({be32(0), be32(1), avc1}));
    const Bytes stbl =
        box("stbl", cat({stsd, box("stts", Bytes(8, 0)), box("stsz", Bytes(12, 0))}));
    const Bytes minf =
        box("minf", cat({box("vmhd", Bytes(12, 0)), box("dinf", Bytes(8, 0)), stbl}));
    const Bytes mdia =
        box("mdia", cat({box("mdhd", Bytes(24, 0)), box("hdlr", Bytes(25, 0)), minf}));
    return box("trak", cat({trakHeader, box("edts", Bytes(4, 0)), mdia}));
}

Bytes movie(std::initializer_list<Bytes> traks) {
    // mvhd comes first and each trak follows it in the order given. mdat is 40 bytes long, which
    // the locator test relies on when it cuts bytes off the end.
    Bytes moov = box("mvhd", Bytes(100, 0));
    for (const Bytes& t : traks) moov = cat({moov, t});
    return cat({box("ftyp", cat({fourcc("isom"), be32(0x200)})), box("moov", moov),
                box("mdat", Bytes(32, 0xab))});
}

}  // namespace trevalo::test
