/*
 * Writes bit sequences for H.264 test fixtures and packs them into bytes or into NAL units. The
 * three builders chain fixed and chosen SPS, PPS and slice header fields in bitstream order, and
 * each ends with nal().
 */
#include "BitWriter.h"

namespace trevalo::test {

// Appends the low count bits most significant first. A count of 0 appends nothing.
BitWriter& BitWriter::bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
}

// Writes the Exp-Golomb code: with v = value + 1 and k = floor(log2 v), it writes k zeros followed
// by v in k + 1 bits. For example, 3 gives v = 4 and k = 2, so the bits are 00100. The 64-bit sum
// keeps UINT32_MAX from wrapping to 0.
BitWriter& BitWriter::ue(uint32_t value) {
    const uint64_t v = uint64_t{value} + 1;
    int k = 0;
    while ((v >> (k + 1)) != 0) ++k;
    bits(0, k);
    return bits(v, k + 1);
}

// Maps positive values to 2v − 1 and zero or negative values to −2v, so 3 becomes 5 and −3 becomes
// 6. The 64-bit intermediate avoids overflow at the int32 extremes.
BitWriter& BitWriter::se(int32_t value) {
    const int64_t v = value;
    return ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

// Every character other than '0' or '1' is skipped, not just spaces.
BitWriter& BitWriter::text(const std::string& s) {
    for (char c : s) {
        if (c == '0' || c == '1') bits_.push_back(c == '1');
    }
    return *this;
}

// Bit i goes to byte i / 8 at mask 0x80 >> (i % 8). Ten bits therefore fill two bytes, and the
// last six bits of the second byte stay zero.
std::vector<uint8_t> BitWriter::raw() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
        if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

std::vector<uint8_t> BitWriter::nal(uint8_t header) const {
    // Working on a copy leaves this writer unchanged, so nal() can be called again with the same
    // bits.
    BitWriter rbsp = *this;
    rbsp.bit(true);
    std::vector<uint8_t> out = {header};
    int zeros = 0;
    for (uint8_t b : rbsp.raw()) {
        // After two zero payload bytes, any byte of 0 to 3 gets an 0x03 inserted before it. For
        // example, 00 00 01 becomes 00 00 03 01. The header byte never counts toward the zeros.
        if (zeros >= 2 && b <= 3) {
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> buildSps(const SpsFields& f) {
    BitWriter w;
    // The fields are written in SPS order. The chroma group appears only when chromaFields is set,
    // and the separate-plane flag only for chroma format 3.
    w.bits(f.profile, 8).bits(f.compatibility, 8).bits(f.level, 8).ue(f.id);
    if (f.chromaFields) {
        w.ue(f.chromaFormat);
        if (f.chromaFormat == 3) w.bit(false);  // separate_colour_plane_flag
        w.ue(0).ue(0).bit(false);               // bit depths, transform bypass
        w.bit(f.scalingMatrix);
        if (f.scalingMatrix) {
            // Each list writes a present flag and then its deltas, so the entry count decides how
            // many flags are written.
            for (const auto& list : f.scalingLists) {
                w.bit(!list.empty());
                for (int32_t d : list) w.se(d);
            }
        }
    }
    w.ue(f.log2MaxFrameNumMinus4).ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(f.log2MaxPocLsbMinus4);
    } else if (f.pocType == 1) {
        // POC type 1 writes a fixed always-zero flag of false and offsets of −1 and 0, then the
        // cycle length and each cycle offset.
        w.bit(false).se(-1).se(0).ue(static_cast<uint32_t>(f.pocCycle.size()));
        for (int32_t o : f.pocCycle) w.se(o);
    }
    w.ue(1).bit(false);  // max_num_ref_frames, gaps
    w.ue(f.widthMbsMinus1).ue(f.heightMapUnitsMinus1).bit(f.frameOnly);
    if (!f.frameOnly) w.bit(true);  // mb_adaptive_frame_field_flag
    w.bit(true);                    // direct_8x8_inference_flag
    w.bit(false);                   // frame_cropping_flag
    w.bit(false);                   // vui_parameters_present_flag
    return w.nal(0x67);
}

std::vector<uint8_t> buildPps(bool deltaPresent) {
    BitWriter w;
    // Writes the PPS and SPS ids as 0, the entropy coding flag as 1, the delta flag, then zero
    // slice groups and zero default reference index counts.
    w.ue(0).ue(0).bit(true).bit(deltaPresent).ue(0).ue(0).ue(0);
    return w.nal(0x68);
}

std::vector<uint8_t> buildSlice(const SliceFields& s, int frameBits, bool frameOnly, int pocType,
                                int lsbBits, bool deltaPresent) {
    BitWriter w;
    // The third field is the PPS id, fixed at 0 to match buildPps. frame_num takes exactly
    // frameBits bits.
    w.ue(s.firstMb).ue(s.sliceType).ue(0).bits(s.frameNum, frameBits);
    if (!frameOnly) {
        w.bit(s.fieldPic);
        if (s.fieldPic) w.bit(s.bottomField);
    }
    if (s.nalType == 5) w.ue(7);  // idr_pic_id
    if (pocType == 0) {
        w.bits(s.pocLsb, lsbBits);
        if (deltaPresent && !s.fieldPic) w.se(s.bottomDelta);
    }
    w.se(-3).ue(5);  // fields further on, which the parser must not take for the POC
    // The header byte puts refIdc above the five type bits. For example, refIdc 2 with type 1
    // gives 0x41.
    return w.nal(static_cast<uint8_t>(s.refIdc << 5 | s.nalType));
}

}  // namespace trevalo::test
