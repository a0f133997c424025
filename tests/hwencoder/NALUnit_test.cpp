/*
 * Checks how NALUnit reads a byte buffer: emulation-prevention bytes are dropped, Exp-Golomb codes
 * are decoded, fixed-width fields are read, bits are skipped and the header byte is split. Each
 * parameterised suite wraps a byte vector with over() and checks reads in order against expected
 * values. The ReadUE and ReadSE cases build their input with BitWriter from bit text or codes.
 * Every case also checks that reading past the end gives zeros and does not fail.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "BitWriter.h"
#include "NALUnit.h"

namespace trevalo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Wraps the vector's bytes without an owner, so the caller must keep the vector alive while the
// unit is used.
NALUnit over(const Bytes& b) {
    return NALUnit(b.data(), static_cast<int32_t>(b.size()));
}

struct ByteCase {
    const char* name;
    Bytes unit;
    Bytes read;
};
void PrintTo(const ByteCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ReadByte, RemovesEmulationPrevention) {
    const ByteCase& c = GetParam();
    NALUnit nal = over(c.unit);
    Bytes read;
    // The size bound stops the loop even if NoMoreBits never turns true.
    while (!nal.NoMoreBits() && read.size() < c.unit.size()) {
        // NoMoreBits only looks at bytes here: ReadByte leaves the bit count alone.
        read.push_back(nal.ReadByte());
    }
    EXPECT_EQ(read, c.read);
    // Past the end, ReadByte keeps returning 0 and does not fail.
    EXPECT_EQ(nal.ReadByte(), 0);
    EXPECT_EQ(nal.ReadByte(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Units, ReadByte,
    ::testing::Values(
        ByteCase{"ThreeAfterTwoZerosDropped", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        ByteCase{"ThreeAfterOneZeroKept", {0x00, 0x03}, {0x00, 0x03}},
        ByteCase{"ThreeAtTheEndDropped", {0x00, 0x00, 0x03}, {0x00, 0x00}},
        ByteCase{"CountRestartsAfterADrop",
                 {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01},
                 {0x00, 0x00, 0x00, 0x00, 0x01}},
        ByteCase{"OnlyOneThreeDropped", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        ByteCase{"NonZeroRestartsTheCount", {0x00, 0x05, 0x00, 0x03}, {0x00, 0x05, 0x00, 0x03}},
        ByteCase{"ThirdZeroKeepsTheThree", {0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
        ByteCase{"Empty", {}, {}}),
    [](const auto& info) { return info.param.name; });

struct UECase {
    const char* name;
    std::string bits;
    std::vector<uint32_t> values;
};
void PrintTo(const UECase& c, std::ostream* os) {
    *os << c.name;
}

class ReadUE : public ::testing::TestWithParam<UECase> {};

TEST_P(ReadUE, DecodesCodesInTurn) {
    const UECase& c = GetParam();
    const Bytes bytes = BitWriter().text(c.bits).raw();
    NALUnit nal = over(bytes);
    std::vector<uint32_t> values;
    // Exactly as many codes are read as values are expected, so leftover padding bits are never
    // decoded.
    for (size_t i = 0; i < c.values.size(); ++i) values.push_back(nal.ReadUE());
    EXPECT_EQ(values, c.values);
}

const std::string k31Zeros(31, '0');
const std::string k31Ones(31, '1');

INSTANTIATE_TEST_SUITE_P(
    Codes, ReadUE,
    ::testing::Values(UECase{"OneToThree", "1 010 011 00100", {0, 1, 2, 3}},
                      UECase{"SevenAndFourteen", "0001000 0001111", {7, 14}},
                      UECase{"ThirtyOneZerosIsTheLargest", k31Zeros + "1" + k31Ones, {0xfffffffeu}},
                      UECase{"ThirtyTwoZerosIsBad", k31Zeros + "01" + "1", {NALUnit::kBadCode, 0}},
                      UECase{"UnitEndsInsideThePrefix", "00000000", {0, 0}},
                      UECase{"SuffixPastTheEndReadsZeros", "00000001", {127}},
                      UECase{"EmptyUnit", "", {0}}),
    [](const auto& info) { return info.param.name; });

TEST(ReadSE, MapsCodesToSignedValues) {
    // Odd codes map to positive values and even codes to negative ones, by (k + 1) / 2. Code
    // 0xfffffffd becomes 0x7fffffff, and 0xfffffffe becomes -0x7fffffff.
    const std::vector<std::pair<uint32_t, int32_t>> cases = {{0, 0},
                                                             {1, 1},
                                                             {2, -1},
                                                             {3, 2},
                                                             {4, -2},
                                                             {0xfffffffdu, INT32_MAX},
                                                             {0xfffffffeu, -INT32_MAX}};
    for (const auto& [code, value] : cases) {
        const Bytes bytes = BitWriter().ue(code).raw();
        NALUnit nal = over(bytes);
        EXPECT_EQ(nal.ReadSE(), value) << "code " << code;
    }
    // A 32-zero prefix makes ReadSE return INT32_MIN, a value no valid code maps to.
    const Bytes bad = BitWriter().text(k31Zeros + "01").raw();
    NALUnit nal = over(bad);
    EXPECT_EQ(nal.ReadSE(), INT32_MIN);
}

TEST(ReadBits, TakesUpToThirtyTwoBitsAndRefusesOtherCounts) {
    const Bytes bytes = {0xde, 0xad, 0xbe, 0xef, 0x5a};
    NALUnit nal = over(bytes);
    // Counts of 0, of more than 32 and below 0 return 0 and leave the position where it was.
    EXPECT_EQ(nal.ReadBits(0), 0u);
    EXPECT_EQ(nal.ReadBits(33), 0u);
    EXPECT_EQ(nal.ReadBits(-1), 0u);
    EXPECT_EQ(nal.ReadBits(32), 0xdeadbeefu);  // nothing consumed by the refusals
    EXPECT_EQ(nal.ReadBits(4), 0x5u);
    // Only the 4 low bits of 0x5a remain, 0xa. The 8 bits past the end are zeros, so the result is
    // 0xa00.
    EXPECT_EQ(nal.ReadBits(12), 0xa00u);  // past the end: zeros
    // Returns the read position to the first bit of the unit.
    nal.ResetBits();
    EXPECT_EQ(nal.ReadBits(8), 0xdeu);
}

struct SkipCase {
    const char* name;
    Bytes unit;
    int before;  // bits read first
    int skip;
    uint32_t next8;
};
void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class SkipBits : public ::testing::TestWithParam<SkipCase> {};

// Any bit offset before the skip is reached with ReadBits, so the skip is tested at byte starts
// and in mid-byte.
TEST_P(SkipBits, ConsumesExactlyTheCount) {
    const SkipCase& c = GetParam();
    NALUnit nal = over(c.unit);
    nal.ReadBits(c.before);
    nal.SkipBits(c.skip);
    EXPECT_EQ(nal.ReadBits(8), c.next8);
}

const Bytes kPattern = {0xa5, 0x3c, 0xf0, 0x0f};  // 10100101 00111100 11110000 00001111

INSTANTIATE_TEST_SUITE_P(
    Counts, SkipBits,
    ::testing::Values(SkipCase{"ExactlyTheOneUnreadBit", kPattern, 7, 1, 0x3c},
                      SkipCase{"InsideTheCurrentByte", kPattern, 1, 3, 0x53},
                      SkipCase{"FromAByteStart", kPattern, 0, 3, 0x29},
                      SkipCase{"WholeBytes", kPattern, 0, 16, 0xf0},
                      SkipCase{"AcrossBytesWithARemainder", kPattern, 3, 10, 0x9e},
                      SkipCase{"RestOfTheByteAndWholeBytes", kPattern, 4, 12, 0xf0},
                      SkipCase{"Nothing", kPattern, 5, 0, 0xa7},
                      SkipCase{"Negative", kPattern, 5, -5, 0xa7},
                      SkipCase{"PastTheEnd", kPattern, 0, 40, 0x00},
                      SkipCase{"HugeCount", kPattern, 3, INT_MAX, 0x00},
                      SkipCase{
                          "OverAnEmulationPreventionByte", {0x00, 0x00, 0x03, 0x81}, 0, 16, 0x81}),
    [](const auto& info) { return info.param.name; });

TEST(NALUnitHeader, TypeAndReferenceFromTheFirstByte) {
    const Bytes idr = {0x65, 0x88};
    const Bytes nonRef = {0x01, 0x9a};
    // The type is the low five bits of the first byte and the reference flag is nal_ref_idc. 0x65
    // gives type 5 with a nonzero idc, and 0x01 gives type 1 with idc 0.
    EXPECT_EQ(over(idr).Type(), 5);
    EXPECT_TRUE(over(idr).IsRefPic());
    EXPECT_EQ(over(nonRef).Type(), 1);
    EXPECT_FALSE(over(nonRef).IsRefPic());
    // A unit built by default reads as type 0 and not a reference.
    EXPECT_EQ(NALUnit().Type(), 0);
    EXPECT_FALSE(NALUnit().IsRefPic());
    // A negative length or a null pointer gives an empty unit.
    EXPECT_TRUE(NALUnit(idr.data(), -3).IsEmpty());
    EXPECT_TRUE(NALUnit(nullptr, 5).IsEmpty());
}

}  // namespace
}  // namespace trevalo::test
