// The box reader and the parameter parser over MP4 files that FFmpeg writes
// with libx264, checked against what libavformat reads from the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AvcCLocator.h"
#include "MediaProbe.h"
#include "Mp4Bytes.h"
#include "POCState.h"
#include "avcCHeader.h"

namespace trevalo::test {
namespace {

// One coded sample from the file, with the presentation time libavformat reports for it.
struct Sample {
    std::vector<uint8_t> data;
    int64_t pts;
};

struct Demuxed {
    std::vector<uint8_t> extradata;
    std::vector<Sample> samples;  // decoding order
};

// Pairs each sample's bytes with the pts of the packet at the same index. It fails on a probe
// error, on a file without an H.264 stream, or when the two readers disagree on the sample count.
bool demux(const std::string& path, Demuxed& out) {
    const ProbedFile file = probeFile(path);
    const int video = file.streamOf("h264");
    if (!file.error.empty() || video < 0) return false;
    out.extradata = file.streams[video].extradata;
    const auto packets = file.packetsOf(video);
    const auto data = readSamples(path, video);
    if (packets.size() != data.size()) return false;
    for (size_t i = 0; i < data.size(); ++i) out.samples.push_back({data[i], packets[i].pts});
    return true;
}

struct EncodeCase {
    const char* name;
    const char* x264Args;
    int profile;
    int pocType;
    bool frameOnly;
    // The SPS size in whole coded units: 240 lines fit 15 macroblock rows, but 8 field map units
    // of 32 lines give 256.
    int height;    // coded height: cropping is not read
    int firstPoc;  // the first IDR's own LSB
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class RealMp4 : public ::testing::TestWithParam<EncodeCase> {};

// Fifteen frames give several groups and B-frame reorderings for the GOP sizes used below.
constexpr int kFrames = 15;

TEST_P(RealMp4, RecordAndPicturesOrderMatchLibavformat) {
    const EncodeCase& c = GetParam();
    TempDir dir;
    const std::string path = (dir.path() / "params.mp4").string();
    // Needs an ffmpeg in the path that is built with libx264, and the command must exit with 0.
    // The path is single-quoted for the shell.
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v " +
        std::to_string(kFrames) + " -c:v libx264 -threads 1 " + c.x264Args + " '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::vector<uint8_t> record;
    ASSERT_TRUE(locateAvcC(path, record));
    Demuxed ref;
    ASSERT_TRUE(demux(path, ref));
    // The record found by the box reader must match, byte for byte, the extradata that libavformat
    // gives for the same stream.
    EXPECT_EQ(record, ref.extradata);
    ASSERT_EQ(ref.samples.size(), static_cast<size_t>(kFrames));

    const avcCHeader avc(record.data(), static_cast<int32_t>(record.size()));
    // The sample loop below assumes 4-byte NAL length prefixes, so this is checked first.
    EXPECT_EQ(avc.lengthSize(), 4);
    POCState state;
    ASSERT_TRUE(state.Setup(avc));
    // The SPS is read from the state that Setup filled in from the record.
    const SeqParamSet& sps = state.SPS();
    EXPECT_EQ(sps.EncodedWidth(), 320);
    EXPECT_EQ(sps.EncodedHeight(), c.height);
    EXPECT_EQ(sps.Profile(), c.profile);
    EXPECT_EQ(sps.POCType(), c.pocType);
    EXPECT_EQ(sps.FrameOnly(), c.frameOnly);

    // The POC of each sample from its first slice; IDRs open new groups.
    struct Picture {
        int group;
        int32_t poc;
        int64_t pts;
    };
    std::vector<Picture> pictures;
    // Starts at -1 so that the first IDR opens group 0.
    int group = -1;
    for (const Sample& s : ref.samples) {
        bool found = false;
        // Walks the length-prefixed NAL units of the sample and stops at the first one that
        // ComputePOC accepts, which is a slice, so SEI and parameter sets before it are passed
        // over.
        for (size_t pos = 0; pos + 4 <= s.data.size() && !found;) {
            // Each length is a 32-bit big-endian value in front of its unit.
            const uint32_t n = uint32_t{s.data[pos]} << 24 | uint32_t{s.data[pos + 1]} << 16 |
                               uint32_t{s.data[pos + 2]} << 8 | s.data[pos + 3];
            // A length that runs past the sample ends the test here, before the NALUnit is built
            // over bytes outside the buffer.
            ASSERT_LE(pos + 4 + n, s.data.size());
            const NALUnit nal(s.data.data() + pos + 4, static_cast<int32_t>(n));
            int32_t poc = 0;
            if (state.ComputePOC(nal, poc)) {
                if (nal.Type() == 5) ++group;
                pictures.push_back({group, poc, s.pts});
                found = true;
            }
            pos += 4 + n;
        }
        ASSERT_TRUE(found) << "no slice in sample " << pictures.size();
    }
    // The first picture must be an IDR, or the group would still be -1.
    ASSERT_EQ(pictures.front().group, 0);
    EXPECT_EQ(pictures.front().poc, c.firstPoc);

    // Without type 0 the state reports 0 for every picture, so there is no order to compare.
    if (c.pocType != 0) {
        for (const Picture& p : pictures) EXPECT_EQ(p.poc, 0);
        return;
    }
    // Within a group the POC orders the pictures as their presentation times do.
    bool reordered = false;
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (size_t j = i + 1; j < pictures.size(); ++j) {
            if (pictures[i].group != pictures[j].group) continue;
            // For every pair in one group, the order by POC must be the order by pts. The POC is
            // relative to its IDR, so pairs from different groups are skipped.
            EXPECT_EQ(pictures[i].poc < pictures[j].poc, pictures[i].pts < pictures[j].pts)
                << "decoding order " << i << " and " << j;
            reordered |= pictures[j].pts < pictures[i].pts;
        }
    }
    // Any case without "-bf 0" uses B-frames, so some later-decoded picture must come earlier in
    // time; with "-bf 0" none may.
    EXPECT_EQ(reordered, std::string(c.x264Args).find("-bf 0") == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, RealMp4,
    ::testing::Values(
        EncodeCase{"BaselineWithoutBFrames", "-profile:v baseline -pix_fmt yuv420p -bf 0", 66, 2,
                   true, 240, 0},
        EncodeCase{"HighWithBFrames", "-pix_fmt yuv420p -bf 2 -g 6", 100, 0, true, 240, 0},
        EncodeCase{"High444WithBFrames", "-pix_fmt yuv444p -bf 3 -g 8", 244, 0, true, 240, 0},
        // Field coding: map units of 32 lines; the first IDR's LSB is 1 here.
        EncodeCase{"InterlacedWithBFrames", "-pix_fmt yuv420p -bf 2 -g 6 -x264-params interlaced=1",
                   100, 0, false, 256, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trevalo::test
