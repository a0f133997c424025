// The parsed H.264 decoder configuration record of an MP4 "avcC" box.
#pragma once

#include <cstdint>

#include "NALUnit.h"

namespace trevalo {

// Finds the NAL length size and the first SPS and PPS of a record. The units
// point into the record's bytes without copying them, so the bytes must
// outlive this object. Nothing is read outside the record.
class avcCHeader {
  public:
    // Parses `count` bytes at `record` (the bytes stay the caller's). A record
    // of fewer than 8 bytes leaves the length size at 0 and both units empty;
    // an SPS entry that runs past the end leaves both units empty from there;
    // a first PPS that runs past the end leaves the PPS unit empty.
    // Thread of the extractor that read the record.
    avcCHeader(const uint8_t* record, int32_t count);

    // Bytes of each NAL length prefix, 1 to 4; 0 when the record is too short
    // to say. Any thread.
    int32_t lengthSize() const { return m_lengthSize; }
    // The first SPS and the first PPS, possibly empty; the bytes are the
    // record's. Any thread.
    const NALUnit& sps() const { return m_sps; }
    const NALUnit& pps() const { return m_pps; }

  private:
    int32_t m_lengthSize = 0;
    NALUnit m_sps;
    NALUnit m_pps;
};

}  // namespace trevalo
