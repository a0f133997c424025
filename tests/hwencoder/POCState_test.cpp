/*
 * Checks SliceHeader parsing and POCState's picture order count over bitstreams built from field
 * structs. buildSps, buildPps, buildSlice and avcCRecord come from the included helpers. The slice
 * builder gets its frame_num and POC LSB widths from the same SpsFields that make the SPS, so
 * writer and parser agree. SliceParse needs a SeqParamSet parsed first. ComputePOC needs
 * POCState::Setup to run on an avcC record first, and then gets slices one at a time in decoding
 * order, because each reference slice changes the state the next one is measured against.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BitWriter.h"
#include "Mp4Bytes.h"
#include "POCState.h"
#include "SliceHeader.h"
#include "avcCHeader.h"

namespace trevalo::test {
namespace {

NALUnit over(const Bytes& b) {
    return NALUnit(b.data(), static_cast<int32_t>(b.size()));
}

// The SPS codes its widths minus 4, so the slice builder needs the actual bit counts. A minus-4
// value of 2 gives 6 bits.
int frameBitsOf(const SpsFields& f) {
    return static_cast<int>(f.log2MaxFrameNumMinus4) + 4;
}
int lsbBitsOf(const SpsFields& f) {
    return static_cast<int>(f.log2MaxPocLsbMinus4) + 4;
}

Bytes sliceFor(const SpsFields& f, bool deltaPresent, const SliceFields& s) {
    // Slice syntax depends on the SPS: field flags exist only when frameOnly is false, and the LSB
    // only for POC type 0. Every one of these inputs therefore comes from the same SpsFields.
    return buildSlice(s, frameBitsOf(f), f.frameOnly, static_cast<int>(f.pocType), lsbBitsOf(f),
                      deltaPresent);
}

// Values read back from the header; when ok is false the others are not checked.
struct SliceExpected {
    bool ok;
    int32_t frameNum;
    bool field;
    bool bottom;
    int32_t delta;
    int32_t lsb;
};

struct SliceCase {
    const char* name;
    SpsFields sps;
    bool deltaPresent;
    SliceFields slice;
    SliceExpected want;
};
void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << c.name;
}

class SliceParse : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceParse, ReadsTheFieldsUpToThePoc) {
    const SliceCase& c = GetParam();
    const Bytes spsUnit = buildSps(c.sps);
    SeqParamSet sps;
    ASSERT_TRUE(sps.Parse(over(spsUnit)));
    const Bytes unit = sliceFor(c.sps, c.deltaPresent, c.slice);
    SliceHeader h;
    // The delta flag comes from the PPS, not from the SPS, so it is passed to Parse separately.
    ASSERT_EQ(h.Parse(over(unit), sps, c.deltaPresent), c.want.ok);
    // A refused unit leaves nothing to compare.
    if (!c.want.ok) return;
    EXPECT_EQ(h.FrameNum(), c.want.frameNum);
    EXPECT_EQ(h.FieldPic(), c.want.field);
    EXPECT_EQ(h.BottomField(), c.want.bottom);
    EXPECT_EQ(h.BottomDelta(), c.want.delta);
    EXPECT_EQ(h.POCLSB(), c.want.lsb);
}

const SpsFields kProgressive = {.log2MaxPocLsbMinus4 = 2};  // frame_num 4 bits, LSB 6 bits
// Profile 77 and frameOnly false let the slice carry the field_pic and bottom_field flags.
const SpsFields kInterlaced = {.profile = 77, .log2MaxPocLsbMinus4 = 2, .frameOnly = false};

INSTANTIATE_TEST_SUITE_P(
    Slices, SliceParse,
    ::testing::Values(SliceCase{"IdrSkipsIdrPicId",
                                kProgressive,
                                false,
                                {.nalType = 5, .sliceType = 7, .pocLsb = 4},
                                {true, 0, false, false, 0, 4}},
                      SliceCase{"NonIdr",
                                kProgressive,
                                false,
                                {.firstMb = 99, .frameNum = 9, .pocLsb = 37},
                                {true, 9, false, false, 0, 37}},
                      SliceCase{"DataPartitionA",
                                kProgressive,
                                false,
                                {.nalType = 2, .frameNum = 3, .pocLsb = 63},
                                {true, 3, false, false, 0, 63}},
                      SliceCase{"SixteenBitFrameNum",
                                {.log2MaxFrameNumMinus4 = 12, .log2MaxPocLsbMinus4 = 12},
                                false,
                                {.frameNum = 0xbeef, .pocLsb = 0xcafe},
                                {true, 0xbeef, false, false, 0, 0xcafe}},
                      SliceCase{"DeltaReadWhenPresent",
                                kProgressive,
                                true,
                                {.pocLsb = 10, .bottomDelta = -2},
                                {true, 0, false, false, -2, 10}},
                      SliceCase{"DeltaNotReadWhenAbsent",
                                kProgressive,
                                false,
                                {.pocLsb = 10},
                                {true, 0, false, false, 0, 10}},
                      SliceCase{"BottomFieldHasNoDelta",
                                kInterlaced,
                                true,
                                {.frameNum = 2, .fieldPic = true, .bottomField = true, .pocLsb = 5},
                                {true, 2, true, true, 0, 5}},
                      SliceCase{"TopField",
                                kInterlaced,
                                false,
                                {.frameNum = 2, .fieldPic = true, .pocLsb = 4},
                                {true, 2, true, false, 0, 4}},
                      SliceCase{"FrameOfAnInterlacedStreamReadsTheDelta",
                                kInterlaced,
                                true,
                                {.nalType = 5, .pocLsb = 6, .bottomDelta = 4},
                                {true, 0, false, false, 4, 6}},
                      SliceCase{"PocType2HasNoLsb",
                                {.pocType = 2},
                                true,
                                {.frameNum = 5},
                                {true, 5, false, false, 0, 0}},
                      SliceCase{"SpsRefused", kProgressive, false, {.nalType = 7}, {false}},
                      SliceCase{"SeiRefused", kProgressive, false, {.nalType = 6}, {false}},
                      SliceCase{"PartitionBRefused", kProgressive, false, {.nalType = 3}, {false}}),
    [](const auto& info) { return info.param.name; });

TEST(SliceParseEmpty, RefusesAnEmptyUnit) {
    SeqParamSet sps;
    SliceHeader h;
    // A default SeqParamSet and an empty unit: Parse refuses and reads nothing.
    EXPECT_FALSE(h.Parse(NALUnit(), sps, false));
}

// One slice of a POC sequence and its outcome.
struct Step {
    SliceFields slice;
    bool ok;
    int32_t poc;
};

struct PocCase {
    const char* name;
    SpsFields sps;
    std::vector<Step> steps;
};
void PrintTo(const PocCase& c, std::ostream* os) {
    *os << c.name;
}

class ComputePOC : public ::testing::TestWithParam<PocCase> {};

TEST_P(ComputePOC, FollowsTheMsbRule) {
    const PocCase& c = GetParam();
    // The SPS and a PPS without the delta flag are wrapped in an avcC record, which is the input
    // Setup takes.
    const Bytes record = avcCRecord(buildSps(c.sps), buildPps(false));
    const avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
    POCState state;
    ASSERT_TRUE(state.Setup(avc));
    std::vector<int32_t> pocs;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SliceFields s = c.steps[i].slice;
        // frame_num wraps at 16 to fit the 4-bit field that these SPS fields give, and the state
        // is expected to report it back.
        s.frameNum = static_cast<uint32_t>(i % 16);
        const Bytes unit = sliceFor(c.sps, false, s);
        // A marker value shows that a refused unit leaves the output untouched.
        int32_t poc = -12345;
        ASSERT_EQ(state.ComputePOC(over(unit), poc), c.steps[i].ok) << "step " << i;
        if (c.steps[i].ok) {
            EXPECT_EQ(state.FrameNum(), static_cast<int32_t>(i % 16)) << "step " << i;
        } else {
            EXPECT_EQ(poc, -12345) << "step " << i;
        }
        // Refused steps add their expected value as is, so the vector compare below checks only
        // the POCs that were computed.
        pocs.push_back(c.steps[i].ok ? poc : c.steps[i].poc);
    }
    std::vector<int32_t> want;
    for (const Step& s : c.steps) want.push_back(s.poc);
    EXPECT_EQ(pocs, want);
}

// A 4-bit LSB wraps at 16 with a half range of 8, so the MSB rule shows up after a few steps.
const SpsFields kLsb4 = {.log2MaxPocLsbMinus4 = 0};
const SpsFields kLsb16 = {.log2MaxPocLsbMinus4 = 12};

Step idr(uint32_t lsb, int32_t poc) {
    return {{.nalType = 5, .refIdc = 3, .pocLsb = lsb}, true, poc};
}
Step ref(uint32_t lsb, int32_t poc) {
    return {{.nalType = 1, .refIdc = 2, .pocLsb = lsb}, true, poc};
}
Step nonRef(uint32_t lsb, int32_t poc) {
    return {{.nalType = 1, .refIdc = 0, .pocLsb = lsb}, true, poc};
}
Step notSlice(int type) {
    return {{.nalType = type, .refIdc = 3}, false, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ComputePOC,
    ::testing::Values(
        PocCase{"LsbWrapsForward",
                kLsb4,
                {idr(0, 0), ref(6, 6), ref(12, 12), ref(14, 14), ref(2, 18), ref(8, 24)}},
        PocCase{"DistanceOfExactlyHalf", kLsb4, {idr(0, 0), ref(6, 6), ref(14, 14), ref(6, 22)}},
        PocCase{"LsbJumpsBackBelowZero", kLsb4, {idr(0, 0), ref(14, -2), ref(12, -4)}},
        PocCase{"NonReferenceLeavesTheState",
                kLsb4,
                {idr(0, 0), ref(6, 6), ref(12, 12), ref(14, 14), nonRef(2, 18), ref(10, 10)}},
        PocCase{"IdrRestartsTheCount",
                kLsb4,
                {idr(0, 0), ref(6, 6), ref(12, 12), ref(14, 14), ref(2, 18), idr(0, 0), ref(4, 4)}},
        PocCase{"IdrTakesItsOwnLsb", kLsb4, {idr(6, 6), ref(10, 10), idr(2, 2)}},
        PocCase{"SixteenBitLsb",
                kLsb16,
                {idr(0, 0), ref(30000, 30000), ref(60000, 60000), ref(4464, 70000)}},
        PocCase{"NonSlicesRefused",
                kLsb4,
                {idr(0, 0), notSlice(7), notSlice(8), notSlice(6), notSlice(9), ref(4, 4)}},
        PocCase{"PocType1AlwaysZero",
                {.pocType = 1, .pocCycle = {2}},
                {idr(0, 0), ref(0, 0), nonRef(0, 0), idr(0, 0)}},
        PocCase{
            "PocType2AlwaysZero", {.pocType = 2}, {idr(0, 0), ref(0, 0), nonRef(0, 0), ref(0, 0)}}),
    [](const auto& info) { return info.param.name; });

TEST(POCStateSetup, ReadsTheDeltaFlagOfThePps) {
    const SpsFields f = kLsb4;
    for (const bool present : {false, true}) {
        const Bytes record = avcCRecord(buildSps(f), buildPps(present));
        const avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
        POCState state;
        EXPECT_TRUE(state.Setup(avc));
        EXPECT_EQ(state.DeltaPresent(), present);
        // The state keeps the avcC header's address, not a copy, so the header must outlive the
        // state.
        EXPECT_EQ(state.Header(), &avc);
        const Bytes unit =
            sliceFor(f, present, {.nalType = 5, .refIdc = 3, .pocLsb = 6, .bottomDelta = 3});
        int32_t poc = 0;
        ASSERT_TRUE(state.ComputePOC(over(unit), poc));
        // LSB 6 with a bottom delta of 3 still gives 6.
        EXPECT_EQ(poc, 6);  // the bottom delta is not added
    }
}

TEST(POCStateSetup, SpsTooWideStillGivesThePoc) {
    // 201 macroblocks make a width of 3216, over the 2000 the SPS parser accepts, so Setup fails.
    // The POC fields read before the size check are still used.
    const SpsFields f = {.log2MaxPocLsbMinus4 = 0, .widthMbsMinus1 = 200};
    const Bytes record = avcCRecord(buildSps(f), buildPps(false));
    const avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
    POCState state;
    EXPECT_FALSE(state.Setup(avc));
    std::vector<int32_t> pocs;
    for (uint32_t lsb : {0u, 6u, 12u, 14u, 2u}) {
        // The first slice is an IDR, and the others are reference slices following the same wrap
        // as LsbWrapsForward.
        const Bytes unit =
            sliceFor(f, false, {.nalType = lsb == 0 ? 5 : 1, .refIdc = 2, .pocLsb = lsb});
        int32_t poc = -1;
        ASSERT_TRUE(state.ComputePOC(over(unit), poc));
        pocs.push_back(poc);
    }
    EXPECT_EQ(pocs, (std::vector<int32_t>{0, 6, 12, 14, 18}));
}

TEST(POCStateSetup, RecordWithoutParameterSets) {
    const Bytes record = {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe0, 0x00, 0x00};
    const avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
    POCState state;
    // With no parameter sets in the record, Setup fails and the delta flag stays false.
    EXPECT_FALSE(state.Setup(avc));
    EXPECT_FALSE(state.DeltaPresent());
    const Bytes unit = {0x65, 0x88, 0x84, 0x00};
    int32_t poc = -1;
    // A slice is still accepted without an SPS, and its POC comes out as 0.
    ASSERT_TRUE(state.ComputePOC(over(unit), poc));
    EXPECT_EQ(poc, 0);
}

}  // namespace
}  // namespace trevalo::test
