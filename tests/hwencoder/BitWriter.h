// Builds H.264 bitstream fixtures: fields, Exp-Golomb codes, and NAL units
// with emulation prevention, plus SPS, PPS and slice header builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trevalo::test {

class BitWriter {
  public:
    BitWriter& bits(uint64_t value, int count);
    BitWriter& bit(bool value) { return bits(value ? 1 : 0, 1); }
    BitWriter& ue(uint32_t value);
    BitWriter& se(int32_t value);
    // Bits given as text, e.g. "0100 1"; spaces are ignored.
    BitWriter& text(const std::string& bits);

    // The bits so far, the last byte padded with zeros; no emulation prevention.
    std::vector<uint8_t> raw() const;
    // A NAL unit: `header`, then the bits with the RBSP stop bit, with
    // emulation prevention bytes inserted.
    std::vector<uint8_t> nal(uint8_t header) const;

  private:
    std::vector<bool> bits_;
};

struct SpsFields {
    int profile = 66;
    int compatibility = 0xc0;
    int level = 30;
    uint32_t id = 0;
    // Written only when set (profiles 100 and the like carry these fields).
    bool chromaFields = false;
    uint32_t chromaFormat = 1;
    // One entry per scaling list flag when present (8 or 12); each entry holds
    // the deltas written for that list, empty = list not present.
    bool scalingMatrix = false;
    std::vector<std::vector<int32_t>> scalingLists;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 0;
    std::vector<int32_t> pocCycle;       // POC type 1 offsets
    uint32_t widthMbsMinus1 = 19;        // 320
    uint32_t heightMapUnitsMinus1 = 14;  // 240
    bool frameOnly = true;
};
std::vector<uint8_t> buildSps(const SpsFields& f);

// A PPS with the given bottom_field_pic_order_in_frame_present_flag.
std::vector<uint8_t> buildPps(bool deltaPresent);

struct SliceFields {
    int nalType = 1;
    int refIdc = 2;
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t frameNum = 0;
    bool fieldPic = false;  // written only for a stream that is not frame-only
    bool bottomField = false;
    uint32_t pocLsb = 0;      // written only for POC type 0
    int32_t bottomDelta = 0;  // written only when present
};
// A slice NAL unit for a stream with `frameBits`, `frameOnly`, `pocType`,
// `lsbBits` and the PPS delta flag; ends with a few more slice fields.
std::vector<uint8_t> buildSlice(const SliceFields& s, int frameBits, bool frameOnly, int pocType,
                                int lsbBits, bool deltaPresent);

}  // namespace trevalo::test
