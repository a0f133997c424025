#include "NALUnit.h"

#include <climits>

namespace trevalo {

NALUnit::NALUnit(const uint8_t* start, int32_t count) {
    if (start && count > 0) {
        m_pStart = start;
        m_cBytes = count;
    }
}

void NALUnit::ResetBits() {
    m_idx = 0;
    m_nBits = 0;
    m_cZeros = 0;
}

uint8_t NALUnit::ReadByte() {
    if (m_idx >= m_cBytes) return 0;
    const uint8_t b = m_pStart[m_idx++];
    if (b != 0) {
        m_cZeros = 0;
        return b;
    }
    // 00 00 03: the 03 was inserted by the encoder and is dropped.
    if (++m_cZeros == 2 && m_idx < m_cBytes && m_pStart[m_idx] == 0x03) {
        ++m_idx;
        m_cZeros = 0;
    }
    return 0;
}

uint32_t NALUnit::ReadBit() {
    if (m_nBits == 0) {
        m_byte = ReadByte();
        m_nBits = 8;
    }
    --m_nBits;
    return (m_byte >> m_nBits) & 1u;
}

uint32_t NALUnit::ReadBits(int n) {
    if (n < 0 || n > 32) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | ReadBit();
    return v;
}

uint32_t NALUnit::ReadUE() {
    if (ReadBit()) return 0;
    int k = 1;
    while (true) {
        if (NoMoreBits()) return 0;
        if (ReadBit()) break;
        // A 32-bit value holds at most 31 leading zeros.
        if (++k > 31) return kBadCode;
    }
    // k <= 31, so 2^k - 1 + x stays below 2^32 - 1.
    return ((1u << k) - 1u) + ReadBits(k);
}

int32_t NALUnit::ReadSE() {
    const uint32_t c = ReadUE();
    if (c == kBadCode) return INT32_MIN;
    // c <= 2^32 - 2, so both results fit in 32 bits.
    const int64_t v = c & 1u ? (static_cast<int64_t>(c) + 1) / 2 : -static_cast<int64_t>(c / 2);
    return static_cast<int32_t>(v);
}

void NALUnit::SkipBits(int n) {
    if (n < 0) return;
    if (m_nBits > n) {
        m_nBits -= n;
        return;
    }
    const int rest = n - m_nBits;
    m_nBits = 0;
    // Past the end ReadByte changes nothing, so the skip can stop there.
    for (int i = 0; i < rest / 8 && m_idx < m_cBytes; ++i) ReadByte();
    const int r = rest % 8;
    if (r != 0) {
        m_byte = ReadByte();
        m_nBits = 8 - r;
    }
}

}  // namespace trevalo
