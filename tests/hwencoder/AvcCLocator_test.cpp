/*
 * Checks that locateAvcC reads an MP4 file and hands back the avcC record of the first enabled
 * track, or fails and leaves the output empty. Each case builds a whole file from the Mp4Bytes
 * helpers and writes it into a temporary folder. It then compares the boolean result and the
 * record left in the output vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AvcCLocator.h"
#include "Mp4Bytes.h"

namespace trevalo::test {
namespace {

const Bytes kSps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x84};
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};
const Bytes kRecordA = avcCRecord(kSps, kPps);
// The length byte 0xfd makes kRecordB differ from kRecordA even in the bytes that come before its
// parameter sets.
const Bytes kRecordB = avcCRecord({0x67, 0x64, 0x00, 0x28, 0xac}, {0x68, 0xeb}, 0xfd);

struct LocateCase {
    const char* name;
    Bytes file;
    bool found;
    Bytes record;
};
void PrintTo(const LocateCase& c, std::ostream* os) {
    *os << c.name;
}

class LocateAvcC : public ::testing::TestWithParam<LocateCase> {};

// The output starts non-empty, so each case shows the record being replaced or cleared rather than
// appended to.
TEST_P(LocateAvcC, TakesTheRecordOfTheFirstEnabledTrack) {
    const LocateCase& c = GetParam();
    TempDir dir;
    std::vector<uint8_t> record = {0xde, 0xad};
    EXPECT_EQ(locateAvcC(dir.write("params.mp4", c.file), record), c.found);
    EXPECT_EQ(record, c.record);
}

// Drops count bytes from the end. The caller must keep count no larger than the size.
Bytes withoutLast(Bytes bytes, size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// LaterTracksNotExamined shows that the search stops at the first enabled track even when that
// track has no avcC. RecordOfFourBytes and RecordOfFiveBytes show that a record shorter than five
// bytes fails, while a five-byte record with no parameter sets is returned as is. For
// MoovPastTheEndOfTheFile, movie() ends with a 40-byte mdat, so removing 60 bytes also cuts 20
// bytes off moov.
INSTANTIATE_TEST_SUITE_P(
    Files, LocateAvcC,
    ::testing::Values(
        LocateCase{"OneTrack", movie({videoTrak(tkhd(true), kRecordA)}), true, kRecordA},
        LocateCase{"FirstTrackDisabled",
                   movie({videoTrak(tkhd(false), kRecordA), videoTrak(tkhd(true), kRecordB)}), true,
                   kRecordB},
        LocateCase{"LaterTracksNotExamined",
                   movie({videoTrak(tkhd(true), {}), videoTrak(tkhd(true), kRecordB)}),
                   false,
                   {}},
        LocateCase{"AllTracksDisabled",
                   movie({videoTrak(tkhd(false), kRecordA), videoTrak(tkhd(false), kRecordB)}),
                   false,
                   {}},
        LocateCase{"TrakWithoutTkhdIsSkipped",
                   movie({videoTrak({}, kRecordA), videoTrak(tkhd(true), kRecordB)}), true,
                   kRecordB},
        LocateCase{"TkhdWithoutFlagsIsSkipped",
                   movie({videoTrak(box("tkhd", {0x00, 0x00}), kRecordA),
                          videoTrak(tkhd(true), kRecordB)}),
                   true, kRecordB},
        LocateCase{"NonTrakChildrenSkipped",
                   movie({box("udta", {0x00, 0x00, 0x00, 0x01}), videoTrak(tkhd(true), kRecordA)}),
                   true, kRecordA},
        LocateCase{"MoovAfterMdatWithSizeZero",
                   cat({box("ftyp", fourcc("isom")), box("mdat", Bytes(20, 0)),
                        rawBox(0, "moov", videoTrak(tkhd(true), kRecordA))}),
                   true, kRecordA},
        LocateCase{
            "NoMoov", cat({box("ftyp", fourcc("isom")), box("mdat", Bytes(20, 0))}), false, {}},
        LocateCase{"RecordOfFourBytes",
                   movie({videoTrak(tkhd(true), {0x01, 0x64, 0x00, 0x1f})}),
                   false,
                   {}},
        LocateCase{"RecordOfFiveBytes",
                   movie({videoTrak(tkhd(true), {0x01, 0x64, 0x00, 0x1f, 0xff})}), true,
                   Bytes{0x01, 0x64, 0x00, 0x1f, 0xff}},
        // Without mdat and the last 20 bytes of moov, which then overruns the file.
        LocateCase{"MoovPastTheEndOfTheFile",
                   withoutLast(movie({videoTrak(tkhd(true), kRecordA)}), 60),
                   false,
                   {}},
        LocateCase{"EmptyFile", {}, false, {}}),
    [](const auto& info) { return info.param.name; });

// A file that cannot be opened still clears the output.
TEST(LocateAvcCPath, MissingFileFails) {
    std::vector<uint8_t> record = {1};
    EXPECT_FALSE(locateAvcC("/nonexistent/params.mp4", record));
    EXPECT_TRUE(record.empty());
}

}  // namespace
}  // namespace trevalo::test
