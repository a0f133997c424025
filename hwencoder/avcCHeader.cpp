#include "avcCHeader.h"

namespace trevalo {

avcCHeader::avcCHeader(const uint8_t* p, int32_t count) {
    if (!p || count < 8) return;
    // Offsets, not pointers, so nothing past the end is ever formed.
    const int64_t end = count;
    m_lengthSize = (p[4] & 3) + 1;

    const int spsCount = p[5] & 0x1f;
    int64_t q = 6;
    for (int i = 0; i < spsCount; ++i) {
        if (q + 2 > end) return;
        const int32_t n = p[q] << 8 | p[q + 1];
        if (q + 2 + n > end) return;
        if (i == 0) m_sps = NALUnit(p + q + 2, n);
        q += 2 + n;
    }

    if (q + 3 >= end) return;
    const int ppsCount = p[q];
    if (ppsCount == 0) return;
    const int32_t n = p[q + 1] << 8 | p[q + 2];
    // A first PPS that claims more bytes than are left is not taken.
    if (q + 3 + n > end) return;
    m_pps = NALUnit(p + q + 3, n);
}

}  // namespace trevalo
