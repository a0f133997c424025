/*
 * Unit tests for the torvane video helpers: the parameter-set finder, the IDR check, the two FLV
 * video body builders, 32-bit pixel rotation and the logo mask that turns RGBA into a planar
 * luma-and-chroma buffer. Units are built by cat from fixed SPS, PPS, IDR and slice byte arrays
 * joined with three- or four-byte start codes. Refusal paths are checked by planting sentinel
 * values that must survive: -7 lengths, body sizes of 1234 or 77, bytes of 0x5a, 0xee or 0x11, and
 * 0xdead pixels. Packet bodies are allocated through librtmp with the capacities the builders must
 * fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "torvane_video.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in order into one buffer; an empty list gives an empty unit.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// For the finder a start code counts toward the length it reports, so kSc4 plus kSps gives 14 and
// kSc3 plus kSps gives 13.
const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSc3 = {0, 0, 1};
// SPS of 10 bytes (NAL header, profile 0x42, compatibility 0xC0, level 0x1F).
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x84};
// The NAL type is the low five bits of the first byte: 7 for the SPS, 8 for the PPS, 5 for the IDR
// slice and 1 for the other slice.
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x04};

// One finder case: result is the expected return value, and sps_len and pps_len are checked only
// when that result is nonzero.
struct ParamCase {
    const char* name;
    Bytes unit;
    int32_t result;
    int32_t sps_len;
    int32_t pps_len;
};
// Lets gtest name a failing case instead of dumping its byte vector.
void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

class FindParamSets : public ::testing::TestWithParam<ParamCase> {};

TEST_P(FindParamSets, ReportsLengthsWithStartCodes) {
    const ParamCase& c = GetParam();
    // -7 is a value no success writes, so finding it after the call shows the outputs were left
    // alone.
    int32_t sps = -7;
    int32_t pps = -7;
    EXPECT_EQ(
        torvane_find_param_sets(c.unit.data(), static_cast<int32_t>(c.unit.size()), &sps, &pps),
        c.result);
    // A result of 0 writes nothing.
    EXPECT_EQ(sps, c.result ? c.sps_len : -7);
    EXPECT_EQ(pps, c.result ? c.pps_len : -7);
}

// Four-byte codes give 4 + 10 and 4 + 4, three-byte codes 3 + 10 and 3 + 4. The PPS must follow
// the SPS and be closed by a later start code: a unit ending inside the PPS gives 0, while a bare
// trailing start code is enough. With no PPS the expected lengths are 0 and 14, as listed.
INSTANTIATE_TEST_SUITE_P(
    Units, FindParamSets,
    ::testing::Values(
        ParamCase{"FourByteCodes", cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr}), 1, 14, 8},
        ParamCase{"ThreeByteCodes", cat({kSc3, kSps, kSc3, kPps, kSc3, kIdr}), 1, 13, 7},
        ParamCase{"SpsThenSliceWithoutPps", cat({kSc4, kSps, kSc4, kIdr}), 1, 0, 14},
        ParamCase{"PpsBeforeSps", cat({kSc4, kPps, kSc4, kSps, kSc4, kIdr}), 0, 0, 0},
        ParamCase{"NoSps", cat({kSc4, kSlice}), 0, 0, 0},
        ParamCase{"EndsAfterPps", cat({kSc4, kSps, kSc4, kPps}), 0, 0, 0},
        ParamCase{"TrailingStartCodeEndsPps", cat({kSc4, kSps, kSc4, kPps, kSc4}), 1, 14, 8},
        ParamCase{"NoStartCode", Bytes(40, 0x55), 0, 0, 0},
        ParamCase{"ThreeBytes", {0, 0, 1}, 0, 0, 0}, ParamCase{"Empty", {}, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

// Each null pointer and the negative length is tried alone with the other arguments valid, so
// every refusal is shown on its own.
TEST(FindParamSetsNull, RefusesNullArguments) {
    const Bytes unit = cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr});
    int32_t a = 0;
    int32_t b = 0;
    EXPECT_EQ(torvane_find_param_sets(nullptr, 10, &a, &b), 0);
    EXPECT_EQ(torvane_find_param_sets(unit.data(), static_cast<int32_t>(unit.size()), nullptr, &b),
              0);
    EXPECT_EQ(torvane_find_param_sets(unit.data(), static_cast<int32_t>(unit.size()), &a, nullptr),
              0);
    EXPECT_EQ(torvane_find_param_sets(unit.data(), -5, &a, &b), 0);
}

// Each length is the bytes passed: 4 + 6 for a four-byte code before the IDR, 3 + 6 for a
// three-byte code, 4 + 4 for the slice. The unit led by 0x25 has no start code, so it is refused
// although an IDR header follows.
TEST(IsIdr, LooksAtTheFirstNalAfterEitherStartCode) {
    EXPECT_EQ(torvane_is_idr(cat({kSc4, kIdr}).data(), 10), 1);
    EXPECT_EQ(torvane_is_idr(cat({kSc3, kIdr}).data(), 9), 1);
    EXPECT_EQ(torvane_is_idr(cat({kSc4, kSlice}).data(), 8), 0);
    EXPECT_EQ(torvane_is_idr(cat({{0x25}, kIdr}).data(), 7), 0);
    const Bytes bare = kSc4;  // start code without a header byte
    EXPECT_EQ(torvane_is_idr(bare.data(), 4), 0);
    EXPECT_EQ(torvane_is_idr(nullptr, 10), 0);
}

// An RTMPPacket with a body allocated the way the live path allocates it.
struct Packet {
    // Reset clears the packet before Alloc gives it a body of capacity bytes; a failed Alloc shows
    // as a test failure.
    explicit Packet(uint32_t capacity) {
        RTMPPacket_Reset(&pkt);
        EXPECT_TRUE(RTMPPacket_Alloc(&pkt, capacity));
    }
    ~Packet() { RTMPPacket_Free(&pkt); }
    const uint8_t* body() const { return reinterpret_cast<const uint8_t*>(pkt.m_body); }
    RTMPPacket pkt{};
};

// The expected body: 0x17, 0x00 for an AVC sequence header, three zero bytes, 0x01, the profile,
// compatibility and level copied from SPS bytes 1 to 3, 0xff, 0xe1, the two-byte SPS length, the
// SPS, then 0x01, the two-byte PPS length and the PPS. The fixed part is 13 + 3 = 16 bytes, so
// here 16 + 10 + 5 = 31.
TEST(MakeAvcHeader, BuildsTheDecoderConfigurationBody) {
    const Bytes unit = cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr});
    Packet p(TORVANE_AVC_HEADER_CAPACITY);
    ASSERT_EQ(
        torvane_make_avc_header(nullptr, &p.pkt, unit.data(), static_cast<int32_t>(unit.size())),
        0);
    // SPS size n = 10; the PPS (m = 4) carries the 0x00 of the next start code.
    const size_t n = kSps.size();
    const size_t m = kPps.size() + 1;
    ASSERT_EQ(p.pkt.m_nBodySize, 16 + n + m);
    const Bytes head = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0x00, 10};
    EXPECT_EQ(Bytes(p.body(), p.body() + 13), head);
    EXPECT_EQ(Bytes(p.body() + 13, p.body() + 13 + n), kSps);
    EXPECT_EQ(Bytes(p.body() + 13 + n, p.body() + 16 + n),
              (Bytes{0x01, 0x00, static_cast<uint8_t>(m)}));
    EXPECT_EQ(Bytes(p.body() + 16 + n, p.body() + 16 + n + m), cat({kPps, {0x00}}));
    // The builder also sets the packet fields: a video packet on channel 4 with header type 0 and
    // no absolute timestamp.
    EXPECT_EQ(p.pkt.m_packetType, RTMP_PACKET_TYPE_VIDEO);
    EXPECT_EQ(p.pkt.m_nChannel, 4);
    EXPECT_EQ(p.pkt.m_headerType, 0);
    EXPECT_EQ(p.pkt.m_hasAbsTimestamp, 0);
    EXPECT_EQ(p.pkt.m_nInfoField2, 0);
}

// Saved SPS and PPS with a start code appended build the same 16 + 10 + 5 = 31 byte body as a full
// unit, since the PPS copy reaches the appended code's first byte.
TEST(MakeAvcHeader, SavedParameterSetsWithAddedStartCode) {
    const Bytes saved = cat({kSc4, kSps, kSc4, kPps, kSc4});
    Packet p(TORVANE_AVC_HEADER_CAPACITY);
    ASSERT_EQ(
        torvane_make_avc_header(nullptr, &p.pkt, saved.data(), static_cast<int32_t>(saved.size())),
        0);
    EXPECT_EQ(p.pkt.m_nBodySize, 16 + kSps.size() + kPps.size() + 1);
}

// Each input must give -1: an SPS too short to hold profile, compatibility and level, a unit with
// no SPS, and a three-byte-code unit ending at the PPS.
TEST(MakeAvcHeader, RefusesUnitsItCannotRead) {
    const Bytes shortSps = cat({kSc4, {0x67, 0x42}, kSc4, kPps, kSc4, kIdr});
    const Bytes noSps = cat({kSc4, kIdr});
    const Bytes threeByte = cat({kSc3, kSps, kSc3, kPps});  // PPS copy would run past the unit
    for (const Bytes& unit : {shortSps, noSps, threeByte}) {
        Packet p(TORVANE_AVC_HEADER_CAPACITY);
        // The 1234 sentinel shows that a refusal leaves the body size unset.
        p.pkt.m_nBodySize = 1234;
        EXPECT_EQ(torvane_make_avc_header(nullptr, &p.pkt, unit.data(),
                                          static_cast<int32_t>(unit.size())),
                  -1);
        EXPECT_EQ(p.pkt.m_nBodySize, 1234u);
    }
}

// first is the expected leading byte: 0x17 when the unit's first NAL is an IDR, 0x27 otherwise.
struct NaluCase {
    const char* name;
    Bytes unit;
    uint8_t first;
};
void PrintTo(const NaluCase& c, std::ostream* os) {
    *os << c.name;
}

class MakeAvcNalu : public ::testing::TestWithParam<NaluCase> {};

TEST_P(MakeAvcNalu, PrefixesTheLengthAndKeepsLaterStartCodes) {
    const NaluCase& c = GetParam();
    // The body is unit size - sc + 9 bytes, so this capacity holds it whenever the spare is at
    // least 6 bytes.
    Packet p(static_cast<uint32_t>(c.unit.size()) + TORVANE_PACKET_SPARE);
    ASSERT_EQ(
        torvane_make_avc_nalu(nullptr, &p.pkt, c.unit.data(), static_cast<int32_t>(c.unit.size())),
        0);
    // A third byte of 1 means the code 00 00 01; otherwise the unit starts with 00 00 00 01.
    const size_t sc = c.unit[2] == 1 ? 3 : 4;
    const uint32_t len = static_cast<uint32_t>(c.unit.size() - sc);
    // Only the leading start code is stripped; for TwoNals the second start code stays in the
    // copied payload and len counts it.
    EXPECT_EQ(p.pkt.m_nBodySize, len + 9);
    // Nine header bytes: the frame byte, 0x01 for a NALU packet, the fixed bytes 00 00 42, then
    // len as a four-byte big-endian integer.
    const Bytes head = {c.first,
                        0x01,
                        0x00,
                        0x00,
                        0x42,
                        static_cast<uint8_t>(len >> 24),
                        static_cast<uint8_t>(len >> 16),
                        static_cast<uint8_t>(len >> 8),
                        static_cast<uint8_t>(len)};
    EXPECT_EQ(Bytes(p.body(), p.body() + 9), head);
    EXPECT_EQ(Bytes(p.body() + 9, p.body() + 9 + len), Bytes(c.unit.begin() + sc, c.unit.end()));
}

// A slice header padded with 0xab to 1000 bytes, so its length field needs two nonzero bytes.
Bytes thousandByteUnit() {
    Bytes u = cat({kSc4, kSlice});
    u.resize(1000, 0xab);
    return u;
}

INSTANTIATE_TEST_SUITE_P(Units, MakeAvcNalu,
                         ::testing::Values(NaluCase{"Idr", cat({kSc4, kIdr}), 0x17},
                                           NaluCase{"IdrThreeByteCode", cat({kSc3, kIdr}), 0x17},
                                           NaluCase{"NonIdr", cat({kSc4, kSlice}), 0x27},
                                           NaluCase{"TwoNals", cat({kSc4, kSlice, kSc4, kSlice}),
                                                    0x27},
                                           NaluCase{"ThousandBytes", thousandByteUnit(), 0x27}),
                         [](const auto& info) { return info.param.name; });

// 1000 - 4 = 996 = 3 * 256 + 228, giving length bytes 00 00 03 e4 and a body of 996 + 9 = 1005
// bytes.
TEST(MakeAvcNaluExample, ThousandByteUnitHasLength996) {
    const Bytes u = thousandByteUnit();
    Packet p(1000 + TORVANE_PACKET_SPARE);
    ASSERT_EQ(torvane_make_avc_nalu(nullptr, &p.pkt, u.data(), 1000), 0);
    EXPECT_EQ(p.pkt.m_nBodySize, 1005u);
    EXPECT_EQ(Bytes(p.body() + 5, p.body() + 9), (Bytes{0x00, 0x00, 0x03, 0xe4}));
}

// noCode starts with 0x01 instead of a start code, and bareCode has no NAL after its code. The
// 0x5a fill and size 77 must survive, showing nothing was written before the refusal.
TEST(MakeAvcNaluRefusal, LeavesThePacketUntouched) {
    const Bytes noCode = {0x01, 0x65, 0x88, 0x84};
    const Bytes bareCode = kSc4;
    for (const Bytes& unit : {noCode, bareCode}) {
        Packet p(64);
        p.pkt.m_nBodySize = 77;
        std::memset(p.pkt.m_body, 0x5a, 16);
        EXPECT_EQ(
            torvane_make_avc_nalu(nullptr, &p.pkt, unit.data(), static_cast<int32_t>(unit.size())),
            -1);
        EXPECT_EQ(p.pkt.m_nBodySize, 77u);
        EXPECT_EQ(p.body()[0], 0x5a);
    }
    Packet p(64);
    EXPECT_EQ(torvane_make_avc_nalu(nullptr, &p.pkt, nullptr, 10), -1);
    // A zero-initialised packet has no body and is refused too.
    RTMPPacket empty{};
    EXPECT_EQ(torvane_make_avc_nalu(nullptr, &empty, kSc4.data(), 4), -1);
}

struct RotateCase {
    const char* name;
    int width;
    int height;
    int degrees;
    std::vector<uint32_t> expected;  // empty: destination untouched
};
void PrintTo(const RotateCase& c, std::ostream* os) {
    *os << c.name;
}

// At 90 degrees the 3 x 2 image A B C / D E F becomes D A / E B / F C, so pixel (x, y) lands at x
// * height + (height - 1 - y). At 270 it becomes C F / B E / A D, index (width - 1 - x) * height +
// y. 180 reverses the order, and a 2 x 1 image keeps its order at 90.
class Rotate32 : public ::testing::TestWithParam<RotateCase> {};

// Pixel i is 0xA0 + i so each output slot names its source pixel. Every angle returns 0, and
// angles other than 90, 180 and 270 leave the 0xdead fill in place.
TEST_P(Rotate32, MovesEveryPixel) {
    const RotateCase& c = GetParam();
    std::vector<uint32_t> src(static_cast<size_t>(c.width * c.height));
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0xA0 + static_cast<uint32_t>(i);
    std::vector<uint32_t> dst(src.size(), 0xdead);
    EXPECT_EQ(torvane_rotate32(src.data(), c.width, c.height, dst.data(), c.degrees), 0);
    EXPECT_EQ(dst, c.expected.empty() ? std::vector<uint32_t>(src.size(), 0xdead) : c.expected);
}

// Source pixels are 0xA0 + index: a 2 x 1 image is A = 0xA0, B = 0xA1.
INSTANTIATE_TEST_SUITE_P(
    Images, Rotate32,
    ::testing::Values(RotateCase{"TwoByOne90", 2, 1, 90, {0xA0, 0xA1}},
                      RotateCase{"TwoByOne270", 2, 1, 270, {0xA1, 0xA0}},
                      RotateCase{"TwoByOne180", 2, 1, 180, {0xA1, 0xA0}},
                      // 3 x 2: A B C / D E F
                      RotateCase{"ThreeByTwo90", 3, 2, 90, {0xA3, 0xA0, 0xA4, 0xA1, 0xA5, 0xA2}},
                      RotateCase{"ThreeByTwo270", 3, 2, 270, {0xA2, 0xA5, 0xA1, 0xA4, 0xA0, 0xA3}},
                      RotateCase{"ThreeByTwo180", 3, 2, 180, {0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xA0}},
                      RotateCase{"OtherAngle", 3, 2, 45, {}}, RotateCase{"Zero", 3, 2, 0, {}}),
    [](const auto& info) { return info.param.name; });

// Tiles of 32 pixels must not lose edge pixels: compare with the per-pixel rule.
TEST(Rotate32Large, MatchesThePixelRuleAcrossTileEdges) {
    // 70 = 2 * 32 + 6 and 45 = 32 + 13, so both axes end in a partial tile.
    const int w = 70;
    const int h = 45;
    std::vector<uint32_t> src(w * h);
    // The multiplier is odd, so each index gets a different value modulo 2^32 and any misplaced
    // pixel fails.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> r90(src.size());
    std::vector<uint32_t> r270(src.size());
    ASSERT_EQ(torvane_rotate32(src.data(), w, h, r90.data(), 90), 0);
    ASSERT_EQ(torvane_rotate32(src.data(), w, h, r270.data(), 270), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(r90[x * h + (h - 1 - y)], src[y * w + x]) << x << "," << y;
            ASSERT_EQ(r270[(w - 1 - x) * h + y], src[y * w + x]) << x << "," << y;
        }
    }
}

TEST(Rotate32Null, RefusesNullPointers) {
    uint32_t px = 1;
    EXPECT_EQ(torvane_rotate32(nullptr, 1, 1, &px, 90), -1);
    EXPECT_EQ(torvane_rotate32(&px, 1, 1, nullptr, 90), -1);
}

// A grey pixel's luma equals its value. The expected row is 0 for the dim columns, 255 at column
// 3, 128 at columns 4 and 5, and 0 from column 6 on.
TEST(LogoMask, KeepsLumaFromTheFirstBrightPixel) {
    const int w = 10;
    const int h = 2;
    std::vector<uint8_t> rgba(w * h * 4, 0);
    // Row 0: dim grey, column 3 white, the rest mid grey.
    for (int x = 0; x < w; ++x) {
        const uint8_t v = x == 3 ? 255 : (x < 3 ? 60 : 128);
        std::memset(&rgba[x * 4], v, 3);
    }
    // Filled with 0xee so an unwritten byte would show; the buffer is width * height luma bytes
    // followed by two quarter-size planes.
    std::vector<uint8_t> out(w * h * 3 / 2, 0xee);
    ASSERT_EQ(torvane_logo_mask(rgba.data(), out.data(), w, h), 0);
    const std::vector<uint8_t> row0(out.begin(), out.begin() + w);
    EXPECT_EQ(row0, (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 0, 0, 0, 0}));
    // Row 1 is black: no bright pixel, all zero.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + w, out.begin() + 2 * w),
              std::vector<uint8_t>(w, 0));
}

// The expected values take P from the blue pixel in row 1 and Q from the red pixel in row 0, both
// in column 0, and floor the negative products.
TEST(LogoMask, ChromaPlanesFromEvenColumnsRoundDown) {
    // 2 x 2: row 0 red then blue, row 1 blue then red; only column 0 counts.
    const std::vector<uint8_t> rgba = {255, 0, 0,   255, 0,   0, 255, 255,
                                       0,   0, 255, 255, 255, 0, 0,   255};
    // For 2 x 2 this is 4 luma bytes, then P at index 4 and Q at index 5.
    std::vector<uint8_t> out(2 * 2 * 3 / 2, 0);
    ASSERT_EQ(torvane_logo_mask(rgba.data(), out.data(), 2, 2), 0);
    // Red: Y = 76, Q = 128 + floor(-76 * 36962 / 65536) = 128 - 43.
    // Blue: Y = 29, P = 128 + floor(-29 * 46727 / 65536) = 128 - 21.
    EXPECT_EQ(out[4], 107);  // plane P at width*height
    EXPECT_EQ(out[5], 85);   // plane Q at width*height*5/4
}

// width * height * 3 / 2 truncates for odd areas: 3 x 3 gives 13 and 1 x 7 gives 10. The eight
// 0x11 guard bytes past that size must stay unchanged.
TEST(LogoMask, OddSizesStayInsideTheBuffer) {
    for (const auto& [w, h] :
         {std::pair{1, 1}, std::pair{3, 3}, std::pair{5, 2}, std::pair{1, 7}}) {
        std::vector<uint8_t> rgba(w * h * 4, 200);
        std::vector<uint8_t> out(static_cast<size_t>(w * h * 3 / 2) + 8, 0x11);
        ASSERT_EQ(torvane_logo_mask(rgba.data(), out.data(), w, h), 0);
        for (size_t i = w * h * 3 / 2; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0x11) << w << "x" << h;
    }
    uint8_t b = 0;
    EXPECT_EQ(torvane_logo_mask(nullptr, &b, 1, 1), -1);
    EXPECT_EQ(torvane_logo_mask(&b, nullptr, 1, 1), -1);
}

}  // namespace
