/*
 * Checks that avcCHeader reads the length-prefix size, the first SPS and the first PPS out of an
 * avcC record, and that the units it returns point into the caller's buffer. Each RecordCase pairs
 * a record with the expected offset and length of each unit. The cases cover well-formed records,
 * zero counts, a second SPS, lengths that run past the end, and records too short to hold the
 * head.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Mp4Bytes.h"
#include "avcCHeader.h"

namespace trevalo::test {
namespace {

// A ten-byte SPS and a four-byte PPS. After the six-byte head and a two-byte length, the SPS runs
// from offset 8 to 18. The PPS count byte then sits at 18, its length at 19 and 20, and the PPS
// itself at 21.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x84};
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};

struct RecordCase {
    const char* name;
    Bytes record;
    int32_t lengthSize;
    // Offsets of the units in the record and their lengths; length 0 = empty.
    int spsAt, spsLength;
    int ppsAt, ppsLength;
};
// Makes gtest print a failing case by its name rather than by its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class AvcCHeaderParse : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AvcCHeaderParse, PointsIntoTheRecord) {
    const RecordCase& c = GetParam();
    // An exact-size copy: a read past the record is a read past the vector.
    const std::vector<uint8_t> record = c.record;
    const avcCHeader h(record.data(), static_cast<int32_t>(record.size()));
    EXPECT_EQ(h.lengthSize(), c.lengthSize);
    EXPECT_EQ(h.sps().Length(), c.spsLength);
    EXPECT_EQ(h.pps().Length(), c.ppsLength);
    // Start is compared only for non-empty units, since the cases give no position for an empty
    // one.
    if (c.spsLength > 0) {
        EXPECT_EQ(h.sps().Start(), record.data() + c.spsAt);
    }
    if (c.ppsLength > 0) {
        EXPECT_EQ(h.pps().Start(), record.data() + c.ppsAt);
    }
}

// The fixed head of a record: version, profile, compatibility, level, the
// length-size byte and the SPS count byte.
Bytes head(uint8_t lengthByte, uint8_t spsCount) {
    // Length byte 0xff goes with a length size of 4 in every case below. The count bytes 0xe0,
    // 0xe1 and 0xe2 go with zero, one and two SPS entries.
    return {0x01, 0x64, 0x00, 0x1f, lengthByte, spsCount};
}

// In SecondSpsIgnoredPpsBehindIt the second SPS entry fills offsets 18 to 22, the PPS count byte
// is 23 and its length is 24 and 25, so the PPS starts at 26. Seven bytes, or none, give a length
// size of 0 and no units.
INSTANTIATE_TEST_SUITE_P(
    Records, AvcCHeaderParse,
    ::testing::Values(
        RecordCase{"SpsOfTenAndPpsOfFour", avcCRecord(kSps, kPps), 4, 8, 10, 21, 4},
        RecordCase{"PpsCountZero", avcCRecord(kSps, {}), 4, 8, 10, 0, 0},
        RecordCase{"LengthSizeFromTheLowTwoBits", avcCRecord(kSps, kPps, 0xfd), 2, 8, 10, 21, 4},
        RecordCase{"LengthSizeOne", avcCRecord(kSps, kPps, 0xfc), 1, 8, 10, 21, 4},
        RecordCase{"NoSps", cat({head(0xff, 0xe0), {0x01}, be16(4), kPps}), 4, 0, 0, 9, 4},
        RecordCase{
            "SecondSpsIgnoredPpsBehindIt",
            cat({head(0xff, 0xe2), be16(10), kSps, be16(3), {0x67, 1, 2}, {0x01}, be16(4), kPps}),
            4, 8, 10, 26, 4},
        RecordCase{
            "SecondSpsPastTheEndKeepsTheFirst",
            cat({head(0xff, 0xe2), be16(10), kSps, be16(30), {0x67, 1, 2}, {0x01}, be16(4), kPps}),
            4, 8, 10, 0, 0},
        RecordCase{"SpsPastTheEnd", cat({head(0xff, 0xe1), be16(11), kSps}), 4, 0, 0, 0, 0},
        RecordCase{"SpsOfZeroBytes", cat({head(0xff, 0xe1), be16(0)}), 4, 0, 0, 0, 0},
        RecordCase{"SecondSpsLengthCutOff", cat({head(0xff, 0xe2), be16(10), kSps, {0x00}}), 4, 8,
                   10, 0, 0},
        RecordCase{"PpsPastTheEnd", cat({head(0xff, 0xe1), be16(10), kSps, {0x01}, be16(5), kPps}),
                   4, 8, 10, 0, 0},
        RecordCase{"PpsEndsTheRecordExactly",
                   cat({head(0xff, 0xe1), be16(10), kSps, {0x01}, be16(1), {0x68}}), 4, 8, 10, 21,
                   1},
        RecordCase{"NoRoomForAPpsEntry", cat({head(0xff, 0xe1), be16(10), kSps, {0x01}, be16(4)}),
                   4, 8, 10, 0, 0},
        RecordCase{"SevenBytes", {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00}, 0, 0, 0, 0, 0},
        RecordCase{"Empty", {}, 0, 0, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trevalo::test
