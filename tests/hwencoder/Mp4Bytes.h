// Hand-built MP4 byte fixtures and a private temporary folder for the
// box reader tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace trevalo::test {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts);
Bytes be16(uint32_t v);
Bytes be32(uint32_t v);
Bytes be64(uint64_t v);
Bytes fourcc(const char* type);

// A box with a 32-bit size field.
Bytes box(const char* type, const Bytes& content);
// A box with the size field 1 and a 64-bit size.
Bytes largeBox(const char* type, const Bytes& content);
// A header with any size field, followed by `rest` as is.
Bytes rawBox(uint32_t sizeField, const char* type, const Bytes& rest);

// A decoder configuration record with one SPS and one PPS (none when empty).
Bytes avcCRecord(const Bytes& sps, const Bytes& pps, uint8_t lengthByte = 0xff);
// tkhd with the track-enabled flag set or clear.
Bytes tkhd(bool enabled);
// trak > mdia > minf > stbl > stsd > avc1 > avcC, with the usual siblings on
// the way. An empty `record` leaves the avcC box out.
Bytes videoTrak(const Bytes& trakHeader, const Bytes& record);
// ftyp, moov (mvhd + the given traks), mdat.
Bytes movie(std::initializer_list<Bytes> traks);

}  // namespace trevalo::test
