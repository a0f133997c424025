// Pictures of our own in libx264's H.264 stream: a repeat picture is a P
// picture whose macroblocks are all skipped, so it shows the picture before
// it again and costs next to nothing to make or to decode. It is a reference
// picture like libx264's own, and libx264's later pictures get their frame
// numbers moved past the repeats. Only streams that allow this exactly are
// taken: CAVLC, whole frames, picture order from the frame numbers, one
// slice group, no weighted prediction.
#pragma once

#include <cstdint>
#include <vector>

namespace trevalo::platform {

class RepeatPictures {
  public:
    // Reads the encoder's parameter sets (Annex B). False, and no repeats,
    // when the stream is of another kind.
    bool configure(const uint8_t* extradata, int size);
    // True once configured and a picture of the encoder has passed.
    bool canRepeat() const { return usable_ && seen_; }
    // True while the encoder's units are rewritten (configured, and no unit
    // has failed to read).
    bool active() const { return usable_; }

    // Writes one repeat picture (Annex B) into *out, replacing its bytes.
    // Only while canRepeat().
    void repeat(std::vector<uint8_t>* out);

    // Passes one access unit of the encoder (Annex B) on into *out with its
    // slices' frame numbers moved past the repeats so far; an IDR picture
    // starts the count anew. False when the unit is not Annex B or a slice
    // cannot be read: repeats end then, and *out holds the unit unchanged.
    bool pass(const uint8_t* data, int size, std::vector<uint8_t>* out);
    // The QP of the unit last passed (the highest of its slices); -1 when
    // it holds no slice or one could not be read.
    int qp() const { return qp_; }

  private:
    bool usable_ = false;
    int qp_ = -1;
    int picInitQp_ = 26;
    bool seen_ = false;
    int log2MaxFrameNum_ = 4;
    int macroblocks_ = 0;
    uint32_t ppsId_ = 0;
    bool deblockingControl_ = false;
    int refIdc_ = 3;             // nal_ref_idc of the encoder's last reference slice
    uint32_t lastRefFrame_ = 0;  // frame_num of the last reference picture out
    uint32_t shift_ = 0;         // repeats since the last IDR picture
    std::vector<uint8_t> rbsp_;  // scratch, reused
};

}  // namespace trevalo::platform
