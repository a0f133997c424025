// The fields of an H.264 sequence parameter set that the picture order count needs.
#pragma once

#include <cstdint>

#include "NALUnit.h"

namespace trevalo {

// Parses an SPS up to direct_8x8_inference_flag; cropping and VUI are not
// read. Fields are stored as they are read, so a parse that fails on the
// picture size keeps the frame_num, POC and frame_mbs_only fields (but not
// the size). One thread at a time.
class SeqParamSet {
  public:
    // Parses the SPS in `nal` (read through a copy of the reader; the bytes
    // must outlive this object when the parse succeeds). False for an empty
    // unit, a unit that is not an SPS, a POC type above 2, field values the
    // standard forbids (frame_num or POC LSB longer than 16 bits, a POC cycle
    // of more than 255 frames) and a width or height above 2000 pixels.
    // Thread of the extractor's reading path.
    bool Parse(const NALUnit& nal);

    // The parsed SPS unit, reader at its start; empty until a parse succeeds.
    // The bytes are not owned. Thread of the extractor's reading path.
    const NALUnit& NALU() const { return m_nalu; }
    // Bit length of frame_num. Thread of the extractor's reading path.
    int32_t FrameBits() const { return m_FrameBits; }
    // Picture size in pixels; the height doubled for field coding.
    // Thread of the extractor's reading path.
    int32_t EncodedWidth() const { return m_cx; }
    int32_t EncodedHeight() const { return m_cy; }
    // frame_mbs_only_flag. Thread of the extractor's reading path.
    bool FrameOnly() const { return m_bFrameOnly; }
    // profile_idc, level_idc and the constraint-flags byte.
    // Thread of the extractor's reading path.
    int32_t Profile() const { return m_Profile; }
    int32_t Level() const { return m_Level; }
    uint8_t Compatibility() const { return m_Compatibility; }
    // pic_order_cnt_type, and the bit length of pic_order_cnt_lsb (type 0 only).
    // Thread of the extractor's reading path.
    int32_t POCType() const { return m_pocType; }
    int32_t POCLSBBits() const { return m_pocLSBBits; }

  private:
    NALUnit m_nalu;
    int32_t m_FrameBits = 0;
    int32_t m_cx = 0;
    int32_t m_cy = 0;
    bool m_bFrameOnly = false;
    int32_t m_Profile = 0;
    int32_t m_Level = 0;
    uint8_t m_Compatibility = 0;
    int32_t m_pocType = 0;
    int32_t m_pocLSBBits = 0;
};

}  // namespace trevalo
