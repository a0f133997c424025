// The picture order count of an H.264 stream, computed from its slice headers.
#pragma once

#include <cstdint>

#include "NALUnit.h"
#include "SeqParamSet.h"
#include "avcCHeader.h"

namespace trevalo {

// Per-stream POC state: set up once from the decoder configuration record,
// then fed the slice NAL units in decoding order. POC type 0 follows the
// standard's PicOrderCntMsb rule (the bottom delta is not added); types 1
// and 2 always give the last stored MSB, 0 in practice. One thread at a time.
class POCState {
  public:
    // Parses the record's SPS and reads
    // bottom_field_pic_order_in_frame_present_flag from its PPS. Returns the
    // SPS parse result; the state is usable either way, with what the SPS
    // parse stored. The record's bytes must outlive this object. Thread of
    // the extractor, before reading starts.
    bool Setup(const avcCHeader& avc);

    // Parses the slice header of `nal` (through a copy of the reader) and
    // stores its POC in `poc`. False, with `poc` and the state untouched,
    // when `nal` is not a slice. An IDR restarts the count. Thread of the
    // extractor's reading path.
    bool ComputePOC(const NALUnit& nal, int32_t& poc);

    // The SPS of the stream. Thread of the extractor's reading path.
    const SeqParamSet& SPS() const { return m_sps; }
    // The PPS's bottom_field_pic_order_in_frame_present_flag.
    // Thread of the extractor's reading path.
    bool DeltaPresent() const { return m_deltaPresent; }
    // frame_num and pic_order_cnt_lsb of the last slice parsed.
    // Thread of the extractor's reading path.
    int32_t FrameNum() const { return m_frameNum; }
    int32_t LastLSB() const { return m_lastlsb; }
    // The record of the last Setup (not owned), or nullptr. Thread of the extractor.
    const avcCHeader* Header() const { return m_avc; }

  private:
    int32_t m_prevLSB = 0;
    int32_t m_prevMSB = 0;
    const avcCHeader* m_avc = nullptr;
    SeqParamSet m_sps;
    bool m_deltaPresent = false;
    int32_t m_frameNum = 0;
    int32_t m_lastlsb = 0;
};

}  // namespace trevalo
