// The first fields of an H.264 slice header, up to the POC fields.
#pragma once

#include <cstdint>

#include "NALUnit.h"
#include "SeqParamSet.h"

namespace trevalo {

// Filled per slice by Parse; made on the stack for each NAL unit.
class SliceHeader {
  public:
    // Parses the slice header in `nal` (read through a copy of the reader)
    // with the stream's SPS and the PPS's
    // bottom_field_pic_order_in_frame_present_flag. False for an empty unit
    // and a NAL type other than 1, 2 or 5. Thread of the extractor's reading
    // path.
    bool Parse(const NALUnit& nal, const SeqParamSet& sps, bool deltaPresent);

    // frame_num. Thread of the extractor's reading path.
    int32_t FrameNum() const { return m_framenum; }
    // field_pic_flag and bottom_field_flag. Thread of the extractor's reading path.
    bool FieldPic() const { return m_bField; }
    bool BottomField() const { return m_bBottom; }
    // delta_pic_order_cnt_bottom, 0 when absent. Thread of the extractor's reading path.
    int32_t BottomDelta() const { return m_delta_pic_order_cnt_bottom; }
    // pic_order_cnt_lsb, 0 when absent. Thread of the extractor's reading path.
    int32_t POCLSB() const { return m_poc_lsb; }

  private:
    int32_t m_framenum = 0;
    bool m_bField = false;
    bool m_bBottom = false;
    int32_t m_delta_pic_order_cnt_bottom = 0;
    int32_t m_poc_lsb = 0;
};

}  // namespace trevalo
