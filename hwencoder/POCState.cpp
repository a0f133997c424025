/*
 * Computes picture order count from slice headers. Setup reads the SPS and one PPS flag once, and
 * ComputePOC then carries the previous reference picture's LSB and MSB from call to call.
 */
#include "POCState.h"

#include "SliceHeader.h"

namespace trevalo {

namespace {

constexpr int kIdrType = 5;

// Wraps like the 32-bit arithmetic of a long stream instead of overflowing.
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

bool POCState::Setup(const avcCHeader& avc) {
    m_avc = &avc;
    const bool ok = m_sps.Parse(avc.sps());

    NALUnit pps = avc.pps();
    pps.ResetBits();
    // Passes the header byte, both ids and entropy_coding_mode_flag to reach
    // bottom_field_pic_order_in_frame_present_flag.
    pps.SkipBits(8);
    pps.ReadUE();     // pic_parameter_set_id
    pps.ReadUE();     // seq_parameter_set_id
    pps.SkipBits(1);  // entropy_coding_mode_flag
    m_deltaPresent = pps.ReadBit() != 0;
    return ok;
}

bool POCState::ComputePOC(const NALUnit& nal, int32_t& poc) {
    SliceHeader slice;
    if (!slice.Parse(nal, m_sps, m_deltaPresent)) return false;
    m_frameNum = slice.FrameNum();

    const bool idr = nal.Type() == kIdrType;
    const int64_t prevLSB = idr ? 0 : m_prevLSB;
    const int64_t prevMSB = idr ? 0 : m_prevMSB;

    // SeqParamSet keeps the LSB length within 16 bits.
    const int64_t maxLsb = int64_t{1} << m_sps.POCLSBBits();
    const int64_t half = maxLsb / 2;
    const int64_t lsb = slice.POCLSB();
    int64_t msb = prevMSB;
    // With 4 LSB bits, maxLsb is 16 and half is 8. A previous LSB of 14 and a new LSB of 2 differ
    // by 12, so the MSB grows by 16 and the POC is 18.
    if (lsb < prevLSB && prevLSB - lsb >= half) {
        msb = prevMSB + maxLsb;
    } else if (lsb > prevLSB && lsb - prevLSB > half) {
        msb = prevMSB - maxLsb;
    }

    // Only reference pictures become the previous picture for the next slice.
    if (nal.IsRefPic()) {
        m_prevLSB = static_cast<int32_t>(lsb);
        m_prevMSB = wrap32(msb);
    }
    poc = wrap32(msb + lsb);
    m_lastlsb = static_cast<int32_t>(lsb);
    return true;
}

}  // namespace trevalo
