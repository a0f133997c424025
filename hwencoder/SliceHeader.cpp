/*
 * Reads the leading fields of a slice header through a copy of the reader, taking the bit widths
 * and the presence of the field flags from the SPS; the POC fields are read only for POC type 0.
 */
#include "SliceHeader.h"

namespace trevalo {

namespace {

constexpr int kIdrType = 5;

bool isSlice(int type) {
    return type == 1 || type == 2 || type == kIdrType;
}

}  // namespace

bool SliceHeader::Parse(const NALUnit& unit, const SeqParamSet& sps, bool deltaPresent) {
    if (unit.IsEmpty() || !isSlice(unit.Type())) return false;

    NALUnit nal = unit;
    nal.ResetBits();
    nal.SkipBits(8);
    nal.ReadUE();  // first_mb_in_slice
    nal.ReadUE();  // slice_type
    nal.ReadUE();  // pic_parameter_set_id

    m_framenum = static_cast<int32_t>(nal.ReadBits(sps.FrameBits()));
    // Both are reset before reading, so a frame-only stream never reports the field flags of an
    // earlier slice.
    m_bField = false;
    m_bBottom = false;
    if (!sps.FrameOnly()) {
        m_bField = nal.ReadBit() != 0;
        if (m_bField) m_bBottom = nal.ReadBit() != 0;
    }
    if (unit.Type() == kIdrType) nal.ReadUE();  // idr_pic_id

    m_poc_lsb = 0;
    m_delta_pic_order_cnt_bottom = 0;
    // For any POC type but 0, the lsb and the delta stay 0 and the parse still succeeds.
    if (sps.POCType() != 0) return true;

    m_poc_lsb = static_cast<int32_t>(nal.ReadBits(sps.POCLSBBits()));
    if (deltaPresent && !m_bField) m_delta_pic_order_cnt_bottom = nal.ReadSE();
    return true;
}

}  // namespace trevalo
