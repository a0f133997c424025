#include "SeqParamSet.h"

namespace trevalo {

namespace {

constexpr int kSpsType = 7;
constexpr uint32_t kMaxLog2Minus4 = 12;  // frame_num and POC LSB of up to 16 bits
constexpr uint32_t kMaxPocCycle = 255;
constexpr int64_t kMaxSize = 2000;

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool hasChromaFields(int32_t profile) {
    switch (profile) {
        case 44:
        case 83:
        case 86:
        case 100:
        case 110:
        case 118:
        case 122:
        case 128:
        case 244:
            return true;
        default:
            return false;
    }
}

void skipScalingList(NALUnit& nal, int size) {
    int32_t lastScale = 8;
    int32_t nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            // 64-bit: a malformed delta may be as large as INT32_MIN.
            const int64_t sum = int64_t{lastScale} + nal.ReadSE() + 256;
            nextScale = static_cast<int32_t>(((sum % 256) + 256) % 256);
        }
        if (nextScale != 0) lastScale = nextScale;
    }
}

}  // namespace

bool SeqParamSet::Parse(const NALUnit& unit) {
    if (unit.IsEmpty() || unit.Type() != kSpsType) return false;
    NALUnit nal = unit;
    nal.ResetBits();
    nal.SkipBits(8);

    m_Profile = static_cast<int32_t>(nal.ReadBits(8));
    m_Compatibility = static_cast<uint8_t>(nal.ReadBits(8));
    m_Level = static_cast<int32_t>(nal.ReadBits(8));
    nal.ReadUE();  // seq_parameter_set_id

    if (hasChromaFields(m_Profile)) {
        const uint32_t chromaFormat = nal.ReadUE();
        if (chromaFormat == 3) nal.SkipBits(1);  // separate_colour_plane_flag
        nal.ReadUE();                            // bit_depth_luma_minus8
        nal.ReadUE();                            // bit_depth_chroma_minus8
        nal.SkipBits(1);                         // qpprime_y_zero_transform_bypass_flag
        if (nal.ReadBit()) {                     // seq_scaling_matrix_present_flag
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (nal.ReadBit()) skipScalingList(nal, i < 6 ? 16 : 64);
            }
        }
    }

    const uint32_t log2MaxFrameNum = nal.ReadUE();
    if (log2MaxFrameNum > kMaxLog2Minus4) return false;
    m_FrameBits = static_cast<int32_t>(log2MaxFrameNum) + 4;

    const uint32_t pocType = nal.ReadUE();
    m_pocType = static_cast<int32_t>(pocType);  // kBadCode wraps to -1
    if (pocType > 2) return false;
    if (m_pocType == 0) {
        const uint32_t log2MaxLsb = nal.ReadUE();
        if (log2MaxLsb > kMaxLog2Minus4) return false;
        m_pocLSBBits = static_cast<int32_t>(log2MaxLsb) + 4;
    } else if (m_pocType == 1) {
        nal.SkipBits(1);  // delta_pic_order_always_zero_flag
        // offset_for_non_ref_pic and offset_for_top_to_bottom_field are
        // signed, but read unsigned they consume the same bits.
        nal.ReadUE();
        nal.ReadUE();
        const uint32_t cycle = nal.ReadUE();
        if (cycle > kMaxPocCycle) return false;
        for (uint32_t i = 0; i < cycle; ++i) nal.ReadUE();
    }

    nal.ReadUE();   // max_num_ref_frames
    nal.ReadBit();  // gaps_in_frame_num_value_allowed_flag

    // 64-bit: ue(v) + 1 may not fit 32 bits.
    const int64_t cx = (int64_t{nal.ReadUE()} + 1) * 16;
    const int64_t cy = (int64_t{nal.ReadUE()} + 1) * 16;
    // Slice headers depend on frame_mbs_only_flag, so it is kept even when
    // the size is refused.
    m_bFrameOnly = nal.ReadBit() != 0;
    if (cx > kMaxSize || cy > kMaxSize) return false;
    m_cx = static_cast<int32_t>(cx);
    m_cy = static_cast<int32_t>(cy);

    if (!m_bFrameOnly) nal.SkipBits(1);  // mb_adaptive_frame_field_flag
    nal.SkipBits(1);                     // direct_8x8_inference_flag
    if (!m_bFrameOnly) m_cy *= 2;

    m_nalu = unit;
    m_nalu.ResetBits();
    return true;
}

}  // namespace trevalo
