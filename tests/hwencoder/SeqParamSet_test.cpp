/*
 * Checks SeqParamSet::Parse on SPS units made by buildSps from field structs, and on a few units
 * built or edited by hand. Each case compares all getters after Parse, including after a failure,
 * which shows how far parsing got before it stopped. A case that succeeds must also keep the input
 * buffer as its unit. Sizes come out as macroblock counts times 16, and the height is doubled when
 * frames are coded as fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "BitWriter.h"
#include "SeqParamSet.h"

namespace trevalo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Getter values after Parse; ok is its return value.
struct Expected {
    bool ok;
    int32_t profile;
    int32_t frameBits;
    int32_t pocType;
    int32_t pocLsbBits;
    int32_t width;
    int32_t height;
    bool frameOnly;
};

struct SpsCase {
    const char* name;
    Bytes unit;
    Expected want;
};
void PrintTo(const SpsCase& c, std::ostream* os) {
    *os << c.name;
}

class SpsParse : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsParse, ReadsThePocAndSizeFields) {
    const SpsCase& c = GetParam();
    const Bytes unit = c.unit;
    const NALUnit nal(unit.data(), static_cast<int32_t>(unit.size()));
    SeqParamSet sps;
    // The getters are checked even when Parse fails, because fields read before the failing check
    // keep their values.
    EXPECT_EQ(sps.Parse(nal), c.want.ok);
    EXPECT_EQ(sps.Profile(), c.want.profile);
    EXPECT_EQ(sps.FrameBits(), c.want.frameBits);
    EXPECT_EQ(sps.POCType(), c.want.pocType);
    EXPECT_EQ(sps.POCLSBBits(), c.want.pocLsbBits);
    EXPECT_EQ(sps.EncodedWidth(), c.want.width);
    EXPECT_EQ(sps.EncodedHeight(), c.want.height);
    EXPECT_EQ(sps.FrameOnly(), c.want.frameOnly);
    if (c.want.ok) {
        // On success the stored unit points into the caller's buffer, with the same start and
        // length.
        EXPECT_EQ(sps.NALU().Start(), unit.data());
        EXPECT_EQ(sps.NALU().Length(), static_cast<int32_t>(unit.size()));
    } else {
        EXPECT_TRUE(sps.NALU().IsEmpty());
    }
}

// Makes count empty scaling lists and fills only the indexes given, each with its list of deltas.
std::vector<std::vector<int32_t>> lists(
    size_t count, std::initializer_list<std::pair<size_t, std::vector<int32_t>>> set) {
    std::vector<std::vector<int32_t>> out(count);
    for (const auto& [i, deltas] : set) out[i] = deltas;
    return out;
}

// Deltas that never bring nextScale to 0, so every entry is coded.
std::vector<int32_t> alternating(size_t count) {
    std::vector<int32_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = i % 2 ? -1 : 1;
    return out;
}

// A 4x4 list that stops at once (delta -8 makes nextScale 0), a 4x4 list of
// 16 deltas and an 8x8 list of 64.
const auto kHighLists =
    lists(8, {{0, {-8}}, {2, std::vector<int32_t>(16, 3)}, {6, alternating(64)}});
// Chroma format 3 needs twelve lists, six 4x4 and six 8x8, so index 11 holds 64 deltas.
const auto k444Lists =
    lists(12, {{1, std::vector<int32_t>(16, 1)}, {11, std::vector<int32_t>(64, 2)}});

INSTANTIATE_TEST_SUITE_P(
    Units, SpsParse,
    ::testing::Values(
        SpsCase{"Baseline", buildSps({.profile = 66, .log2MaxPocLsbMinus4 = 2}),
                {true, 66, 4, 0, 6, 320, 240, true}},
        SpsCase{"MainHasNoChromaFields",
                buildSps({.profile = 77, .log2MaxFrameNumMinus4 = 5, .log2MaxPocLsbMinus4 = 0,
                          .widthMbsMinus1 = 79, .heightMapUnitsMinus1 = 44}),
                {true, 77, 9, 0, 4, 1280, 720, true}},
        SpsCase{"HighWithScalingLists",
                buildSps({.profile = 100, .chromaFields = true, .scalingMatrix = true,
                          .scalingLists = kHighLists, .log2MaxFrameNumMinus4 = 1,
                          .log2MaxPocLsbMinus4 = 3, .widthMbsMinus1 = 39, .heightMapUnitsMinus1 = 29}),
                {true, 100, 5, 0, 7, 640, 480, true}},
        SpsCase{"High444WithTwelveLists",
                buildSps({.profile = 244, .chromaFields = true, .chromaFormat = 3, .scalingMatrix = true,
                          .scalingLists = k444Lists, .log2MaxPocLsbMinus4 = 12}),
                {true, 244, 4, 0, 16, 320, 240, true}},
        SpsCase{"PocType1WithACycle",
                buildSps({.profile = 66, .pocType = 1, .pocCycle = {2, -7, 300}, .widthMbsMinus1 = 10}),
                {true, 66, 4, 1, 0, 176, 240, true}},
        SpsCase{"PocType2", buildSps({.profile = 66, .log2MaxFrameNumMinus4 = 12, .pocType = 2}),
                {true, 66, 16, 2, 0, 320, 240, true}},
        SpsCase{"PocType3Fails", buildSps({.profile = 66, .pocType = 3}), {false, 66, 4, 3, 0, 0, 0, false}},
        SpsCase{"FieldCodingDoublesTheHeight",
                buildSps({.profile = 77, .log2MaxPocLsbMinus4 = 1, .heightMapUnitsMinus1 = 17,
                          .frameOnly = false}),
                {true, 77, 4, 0, 5, 320, 576, false}},
        SpsCase{"HeightCheckedBeforeDoubling",
                buildSps({.profile = 77, .heightMapUnitsMinus1 = 74, .frameOnly = false}),
                {true, 77, 4, 0, 4, 320, 2400, false}},
        SpsCase{"Width2000Accepted", buildSps({.profile = 66, .widthMbsMinus1 = 124}),
                {true, 66, 4, 0, 4, 2000, 240, true}},
        SpsCase{"WidthOver2000FailsButPocFieldsStay",
                buildSps({.profile = 66, .log2MaxFrameNumMinus4 = 2, .log2MaxPocLsbMinus4 = 4,
                          .widthMbsMinus1 = 125}),
                {false, 66, 6, 0, 8, 0, 0, true}},
        SpsCase{"HeightOver2000Fails", buildSps({.profile = 66, .heightMapUnitsMinus1 = 125}),
                {false, 66, 4, 0, 4, 0, 0, true}},
        SpsCase{"FrameNumLongerThan16BitsFails", buildSps({.profile = 66, .log2MaxFrameNumMinus4 = 13}),
                {false, 66, 0, 0, 0, 0, 0, false}},
        SpsCase{"PocLsbLongerThan16BitsFails",
                buildSps({.profile = 66, .log2MaxPocLsbMinus4 = 13}), {false, 66, 4, 0, 0, 0, 0, false}},
        SpsCase{"PocCycleOver255Fails",
                buildSps({.profile = 66, .pocType = 1, .pocCycle = std::vector<int32_t>(256, 1)}),
                {false, 66, 4, 1, 0, 0, 0, false}},
        SpsCase{"NotAnSps", [] {
                    Bytes u = buildSps({.profile = 66});
                    // Replacing the header byte makes the type something other than SPS, so Parse
                    // refuses before reading any field, even the profile.
                    u[0] = 0x68;
                    return u;
                }(),
                {false, 0, 0, 0, 0, 0, 0, false}},
        SpsCase{"Empty", {}, {false, 0, 0, 0, 0, 0, 0, false}}),
    [](const auto& info) { return info.param.name; });

// The writer puts a 03 after the 00 00, and Parse must drop it for the later fields to line up.
TEST(SpsParseBytes, EmulationPreventionInsideTheFields) {
    // Compatibility 0, level 0 and SPS id 63 give the bytes 00 00 02.
    const Bytes unit = buildSps({.profile = 66,
                                 .compatibility = 0,
                                 .level = 0,
                                 .id = 63,
                                 .log2MaxPocLsbMinus4 = 3,
                                 .widthMbsMinus1 = 21});
    const Bytes epb = {0x00, 0x00, 0x03};
    // Makes sure the built unit really contains an emulation-prevention byte, so the case tests
    // its removal.
    ASSERT_NE(std::search(unit.begin(), unit.end(), epb.begin(), epb.end()), unit.end());
    SeqParamSet sps;
    ASSERT_TRUE(sps.Parse(NALUnit(unit.data(), static_cast<int32_t>(unit.size()))));
    EXPECT_EQ(sps.Level(), 0);
    EXPECT_EQ(sps.Compatibility(), 0);
    EXPECT_EQ(sps.POCLSBBits(), 7);
    // The 22 macroblocks after the dropped byte give 352.
    EXPECT_EQ(sps.EncodedWidth(), 352);
}

}  // namespace
}  // namespace trevalo::test
