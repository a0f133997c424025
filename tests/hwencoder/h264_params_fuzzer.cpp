// Feeds arbitrary records and NAL units to the record parser, the SPS and
// slice header parsers, the POC state and the bit reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NALUnit.h"
#include "POCState.h"
#include "SeqParamSet.h"
#include "SliceHeader.h"
#include "avcCHeader.h"

using trevalo::NALUnit;

namespace {

// Runs reader operations chosen by the unit's own bytes, with counts that
// include negative and oversized ones.
void exerciseReader(const std::vector<uint8_t>& unit) {
    NALUnit nal(unit.data(), static_cast<int32_t>(unit.size()));
    const size_t ops = unit.size() < 64 ? unit.size() : 64;
    for (size_t i = 0; i < ops; ++i) {
        const int arg = unit[i] / 6 - 4;  // -4 to 38
        switch (unit[i] % 6) {
            case 0:
                nal.ReadBit();
                break;
            case 1:
                nal.ReadBits(arg);
                break;
            case 2:
                nal.ReadUE();
                break;
            case 3:
                nal.ReadSE();
                break;
            case 4:
                nal.SkipBits(arg * 13);
                break;
            default:
                nal.ReadByte();
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    size_t recordSize = size_t{data[0]} << 8 | data[1];
    if (recordSize > size - 2) recordSize = size - 2;
    // Exact-size copies, so a read past a record or unit is caught.
    const std::vector<uint8_t> record(data + 2, data + 2 + recordSize);
    const trevalo::avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
    const int32_t lengthSize = avc.lengthSize();
    if (lengthSize != 0 && (lengthSize < 1 || lengthSize > 4)) __builtin_trap();

    trevalo::POCState state;
    state.Setup(avc);
    exerciseReader(record);

    // The rest: units with 2-byte length prefixes, kept alive together so a
    // parsed SPS may point into them.
    std::vector<std::vector<uint8_t>> units;
    for (size_t pos = 2 + recordSize; pos + 2 <= size;) {
        size_t n = size_t{data[pos]} << 8 | data[pos + 1];
        pos += 2;
        if (n > size - pos) n = size - pos;
        units.emplace_back(data + pos, data + pos + n);
        pos += n;
    }

    trevalo::SeqParamSet current = state.SPS();
    for (const std::vector<uint8_t>& unit : units) {
        const NALUnit nal(unit.data(), static_cast<int32_t>(unit.size()));
        int32_t poc = 0;
        state.ComputePOC(nal, poc);
        trevalo::SliceHeader slice;
        slice.Parse(nal, current, true);
        trevalo::SeqParamSet sps;
        if (sps.Parse(nal)) {
            if (sps.EncodedWidth() > 2000 || sps.EncodedHeight() > 4000 || sps.FrameBits() < 4 ||
                sps.FrameBits() > 16) {
                __builtin_trap();
            }
            if (sps.POCType() == 0 && (sps.POCLSBBits() < 4 || sps.POCLSBBits() > 16))
                __builtin_trap();
            // Later slices are also read with this SPS.
            current = sps;
        }
        exerciseReader(unit);
    }
    return 0;
}
