// A bit reader over the bytes of one H.264 NAL unit.
#pragma once

#include <cstdint>

namespace trevalo {

// Reads bits, Exp-Golomb codes and bytes of one NAL unit (header byte
// included) with emulation-prevention bytes removed. Works in place: it does
// not own or copy the bytes, which must outlive it. Reading past the end
// yields zero bits. One thread at a time; cheap to copy.
class NALUnit {
  public:
    // The value ReadUE gives for a code of more than 31 leading zeros, which
    // no 32-bit value can hold; no valid code reads as this.
    static constexpr uint32_t kBadCode = 0xffffffffu;

    // An empty unit. Any thread.
    NALUnit() = default;
    // A unit over `count` bytes at `start` (none for a null start or a
    // negative count), reader at its start. Any thread; the bytes stay the
    // caller's.
    NALUnit(const uint8_t* start, int32_t count);
    virtual ~NALUnit() = default;
    NALUnit(const NALUnit&) = default;
    NALUnit& operator=(const NALUnit&) = default;

    // The unit's bytes (not owned) and their count. Thread of the reader's user.
    const uint8_t* Start() const { return m_pStart; }
    int32_t Length() const { return m_cBytes; }
    bool IsEmpty() const { return m_cBytes == 0; }
    // nal_unit_type (header AND 0x1F), 0 for an empty unit. Thread of the reader's user.
    int Type() const { return m_cBytes > 0 ? m_pStart[0] & 0x1f : 0; }
    // nal_ref_idc is not 0 (header AND 0x60). Thread of the reader's user.
    bool IsRefPic() const { return m_cBytes > 0 && (m_pStart[0] & 0x60) != 0; }

    // Moves the reader back to the first byte. Thread of the reader's user.
    void ResetBits();
    // The next byte with emulation prevention removed; 0 past the end, which
    // changes nothing. Thread of the reader's user.
    uint8_t ReadByte();
    // The next bit. Thread of the reader's user.
    uint32_t ReadBit();
    // The next `n` bits, first bit most significant. `n` must be 0 to 32;
    // any other count reads nothing and gives 0. Thread of the reader's user.
    uint32_t ReadBits(int n);
    // An unsigned Exp-Golomb value ue(v); 0 when the unit ends inside the
    // prefix; kBadCode (the rest of the code unread) after 32 leading zeros.
    // Thread of the reader's user.
    uint32_t ReadUE();
    // A signed Exp-Golomb value se(v) from ReadUE; kBadCode gives INT32_MIN.
    // Thread of the reader's user.
    int32_t ReadSE();
    // Consumes exactly `n` bits; a negative count consumes nothing.
    // Thread of the reader's user.
    void SkipBits(int n);
    // True when every byte has been fetched and no bit of the current byte is
    // left. Thread of the reader's user.
    bool NoMoreBits() const { return m_idx >= m_cBytes && m_nBits == 0; }

  private:
    const uint8_t* m_pStart = nullptr;
    int32_t m_cBytes = 0;
    int32_t m_idx = 0;
    int32_t m_nBits = 0;
    uint8_t m_byte = 0;
    int32_t m_cZeros = 0;
};

}  // namespace trevalo
