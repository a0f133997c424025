/*
 * Parses just enough of H.264 parameter sets and slice headers to splice all-skip P pictures into
 * an encoder's Annex B output. configure reads the SPS and PPS and decides whether the stream
 * qualifies. pass rewrites each encoder slice's frame_num by shift_, the number of repeats since
 * the last IDR, and repeat writes a picture numbered after lastRefFrame_. pass and repeat share
 * lastRefFrame_, shift_ and refIdc_, so every encoder unit and every repeat must go through the
 * same object in output order for the numbers to stay consecutive.
 */
#include "RepeatPictures.h"

#include <algorithm>
#include <cstring>

namespace trevalo::platform {
namespace {

// Reading past the end yields zeros and clears ok() for good, so callers read a run of fields and
// check ok() once.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    size_t position() const { return bit_; }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    uint32_t bit() {
        if (bit_ >= size_ * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t b = (data_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
        ++bit_;
        return b;
    }
    // Exp-Golomb: n zeros, a one, then n bits, and the value is those bits + 2^n - 1. Example:
    // 00101 gives 1 + 4 - 1 = 4. More than 31 zeros cannot fit and fails the read.
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (!ok_ || ++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return (zeros ? bits(zeros) : 0) + (1u << zeros) - 1;
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
    bool ok_ = true;
};

class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    void bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(uint32_t b) {
        if (used_ == 0) out_->push_back(0);
        if (b) out_->back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    // With v = value + 1 and n = floor(log2 v), writes n zeros and then v in n + 1 bits. Example:
    // 5 gives v = 110 and n = 2, so the bits are 00110.
    void ue(uint32_t value) {
        const uint32_t v = value + 1;
        int n = 0;
        while ((v >> n) > 1) ++n;
        bits(0, n);
        bits(v, n + 1);
    }
    // rbsp_trailing_bits: a one, then zeros to the byte's end.
    void trail() {
        bit(1);
        while (used_ != 0) bit(0);
    }

  private:
    std::vector<uint8_t>* out_;
    int used_ = 0;
};

// The payload of a NAL unit without its emulation prevention bytes.
void unescape(const uint8_t* data, size_t size, std::vector<uint8_t>* rbsp) {
    rbsp->clear();
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // A 3 after two zeros is an emulation prevention byte; the count restarts after it, so 00
        // 00 03 00 00 03 loses both threes.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp->push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
}

// Appends the payload with emulation prevention bytes.
void escape(const uint8_t* rbsp, size_t size, std::vector<uint8_t>* out) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // After two zeros, a byte of 0 to 3 could read as a start code, so a 3 goes before it: 00
        // 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && rbsp[i] <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(rbsp[i]);
        zeros = rbsp[i] == 0 ? zeros + 1 : 0;
    }
    if (zeros > 0 && size > 0) out->push_back(3);  // a payload may not end in zero
}

// Calls f(nal, size) for each NAL unit of an Annex B stream (without its
// start code); false when the data does not begin with a start code.
template <class F>
bool forEachNal(const uint8_t* data, size_t size, F&& f) {
    const auto startAt = [&](size_t i) {
        return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    };
    // Leading zeros are skipped, so both three- and four-byte start codes are accepted at the
    // front.
    size_t i = 0;
    while (i < size && data[i] == 0 && !startAt(i)) ++i;
    if (!startAt(i)) return false;
    i += 3;
    while (i < size) {
        size_t end = i;
        while (end < size && !startAt(end)) ++end;
        size_t last = end;
        // Zeros before the next start code belong to it.
        while (last > i && end < size && data[last - 1] == 0) --last;
        if (!f(data + i, last - i)) return false;
        i = end + 3;
    }
    return true;
}

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The QP of a slice, read from the rest of its header after frame_num; -1
// when it cannot be read.
int sliceQp(BitReader& r, int picInitQp, bool idr, bool predicted, int refIdc) {
    // Reads the fields after frame_num in the standard's order. Those that configure's conditions
    // rule out (field_pic_flag, picture order count, redundant_pic_cnt, the weight table,
    // cabac_init_idc) are absent and are not read.
    if (idr) r.ue();  // idr_pic_id
    if (predicted) {
        if (r.bit()) r.ue();  // num_ref_idx_l0_active_minus1
        if (r.bit()) {        // ref_pic_list_modification_flag_l0
            while (r.ok() && r.ue() != 3) r.ue();
        }
    }
    if (refIdc != 0) {
        if (idr) {
            r.bits(2);         // no_output_of_prior_pics_flag, long_term_reference_flag
        } else if (r.bit()) {  // adaptive_ref_pic_marking_mode_flag
            // Each operation except 5 takes one ue, operation 3 takes a second one, and 0 ends the
            // list.
            for (uint32_t op = r.ue(); r.ok() && op != 0; op = r.ue()) {
                if (op != 5) r.ue();
                if (op == 3) r.ue();
            }
        }
    }
    const int qp = picInitQp + r.se();  // slice_qp_delta
    return r.ok() ? qp : -1;
}

}  // namespace

// usable_ is cleared first, so a stream that fails to configure gets no repeats; later parameter
// sets overwrite the fields of earlier ones.
bool RepeatPictures::configure(const uint8_t* extradata, int size) {
    usable_ = false;
    bool sps = false;
    bool pps = false;
    bool framesOnly = false;
    bool pocFromFrameNum = false;
    bool plainPps = false;
    forEachNal(extradata, static_cast<size_t>(size), [&](const uint8_t* nal, size_t n) {
        if (n < 2) return true;
        unescape(nal + 1, n - 1, &rbsp_);
        BitReader r(rbsp_.data(), rbsp_.size());
        if ((nal[0] & 0x1f) == 7) {
            const uint32_t profile = r.bits(8);
            r.bits(16);  // constraints, level
            r.ue();      // seq_parameter_set_id
            if (profile == 100 || profile == 110 || profile == 122 || profile == 244 ||
                profile == 44 || profile == 83 || profile == 86 || profile == 118 ||
                profile == 128 || profile == 138 || profile == 139 || profile == 134) {
                if (r.ue() == 3) r.bit();  // chroma_format_idc, separate planes
                r.ue();                    // bit depths
                r.ue();
                r.bit();
                if (r.bit()) return true;  // scaling matrices: not taken
            }
            log2MaxFrameNum_ = static_cast<int>(r.ue()) + 4;
            // Only type 2 is accepted. The fields that types 0 and 1 add are not skipped, so the
            // reads below go astray for them, but usable_ ends false anyway.
            pocFromFrameNum = r.ue() == 2;
            r.ue();   // max_num_ref_frames
            r.bit();  // gaps_in_frame_num_value_allowed_flag
            // Sizes in macroblocks; with frame_mbs_only the rows are macroblock rows. Example:
            // 1920 x 1080 is 120 x 68, which is 8160 macroblocks.
            const uint32_t w = r.ue() + 1;
            const uint32_t h = r.ue() + 1;
            framesOnly = r.bit() == 1;
            macroblocks_ = static_cast<int>(w * h);
            sps = r.ok();
        } else if ((nal[0] & 0x1f) == 8) {
            ppsId_ = r.ue();
            r.ue();                           // seq_parameter_set_id
            const bool cabac = r.bit();       // entropy_coding_mode_flag
            r.bit();                          // bottom_field_pic_order_in_frame_present_flag
            const bool groups = r.ue() != 0;  // num_slice_groups_minus1
            r.ue();
            r.ue();
            const bool weighted = r.bit();
            r.bits(2);
            picInitQp_ = 26 + r.se();  // pic_init_qp_minus26
            r.se();
            r.se();
            // Decides whether slice headers carry disable_deblocking_filter_idc, which repeat must
            // then write.
            deblockingControl_ = r.bit();
            r.bit();                         // constrained_intra_pred_flag
            const bool redundant = r.bit();  // redundant_pic_cnt_present_flag
            plainPps = !cabac && !groups && !weighted && !redundant;
            pps = r.ok();
        }
        return true;
    });
    usable_ = sps && pps && framesOnly && pocFromFrameNum && plainPps && macroblocks_ > 0;
    seen_ = false;
    shift_ = 0;
    return usable_;
}

void RepeatPictures::repeat(std::vector<uint8_t>* out) {
    // A reference picture's frame_num must follow the last reference's by one, modulo
    // 2^log2MaxFrameNum_. Example with log2MaxFrameNum_ 4: after an IDR numbered 0, two repeats
    // take 1 and 2, and shift_ 2 sends the encoder's next frame 1 out as 3.
    const uint32_t mask = (1u << log2MaxFrameNum_) - 1;
    lastRefFrame_ = (lastRefFrame_ + 1) & mask;
    ++shift_;
    rbsp_.clear();
    BitWriter w(&rbsp_);
    w.ue(0);  // first_mb_in_slice
    w.ue(5);  // slice_type: P, every slice of the picture
    w.ue(ppsId_);
    w.bits(lastRefFrame_, log2MaxFrameNum_);    // frame_num
    w.bit(0);                                   // num_ref_idx_active_override_flag
    w.bit(0);                                   // ref_pic_list_modification_flag_l0
    // Present because refIdc_ is never 0; writing 0 keeps sliding-window marking.
    w.bit(0);                                   // adaptive_ref_pic_marking_mode_flag
    w.ue(0);                                    // slice_qp_delta (se 0)
    if (deblockingControl_) w.ue(1);            // disable_deblocking_filter_idc
    // One skip run over every macroblock is the whole CAVLC slice data.
    w.ue(static_cast<uint32_t>(macroblocks_));  // mb_skip_run: all of them
    w.trail();
    out->assign(kStartCode, kStartCode + 4);
    // The NAL header has the nal_ref_idc of the encoder's last reference slice and type 1; refIdc_
    // 3 gives 0x61.
    out->push_back(static_cast<uint8_t>((refIdc_ << 5) | 1));
    escape(rbsp_.data(), rbsp_.size(), out);
}

bool RepeatPictures::pass(const uint8_t* data, int size, std::vector<uint8_t>* out) {
    out->clear();
    int qp = -1;
    bool qpRead = true;
    const uint32_t mask = (1u << log2MaxFrameNum_) - 1;
    const bool read =
        forEachNal(data, static_cast<size_t>(size), [&](const uint8_t* nal, size_t n) {
            out->insert(out->end(), kStartCode, kStartCode + 4);
            const int type = n > 0 ? nal[0] & 0x1f : 0;
            if (!usable_ || (type != 1 && type != 5)) {
                out->insert(out->end(), nal, nal + n);
                return true;
            }
            const int refIdc = (nal[0] >> 5) & 3;
            // An IDR numbers from 0 again, so no repeats are owed.
            if (type == 5) shift_ = 0;
            unescape(nal + 1, n - 1, &rbsp_);
            BitReader r(rbsp_.data(), rbsp_.size());
            r.ue();                                  // first_mb_in_slice
            const bool predicted = r.ue() % 5 == 0;  // slice_type P
            r.ue();                                  // pic_parameter_set_id
            const size_t at = r.position();
            // frame_num has a fixed width, so the moved value is written over the same bits at
            // position `at` and nothing after it shifts.
            const uint32_t frame = r.bits(log2MaxFrameNum_);
            if (!r.ok()) return false;
            const int sliceQ = sliceQp(r, picInitQp_, type == 5, predicted, refIdc);
            qpRead = qpRead && sliceQ >= 0;
            qp = std::max(qp, sliceQ);
            const uint32_t moved = (frame + shift_) & mask;
            for (int i = 0; i < log2MaxFrameNum_; ++i) {
                const size_t bit = at + i;
                const uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
                if ((moved >> (log2MaxFrameNum_ - 1 - i)) & 1) {
                    rbsp_[bit / 8] |= m;
                } else {
                    rbsp_[bit / 8] &= static_cast<uint8_t>(~m);
                }
            }
            // Only reference slices set the number that the next repeat continues from.
            if (refIdc != 0) {
                refIdc_ = refIdc;
                lastRefFrame_ = moved;
            }
            seen_ = true;
            out->push_back(nal[0]);
            // Escaped anew, because the rewritten bits can make or break zero runs.
            escape(rbsp_.data(), rbsp_.size(), out);
            return true;
        });
    // A unit abandoned part way leaves *out partly filled, so it is replaced whole with the input.
    if (!read) {
        usable_ = false;
        out->assign(data, data + size);
    }
    qp_ = read && qpRead ? qp : -1;
    return read;
}

}  // namespace trevalo::platform
