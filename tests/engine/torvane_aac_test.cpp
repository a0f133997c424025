/*
 * Checks the C interface of the AAC encoder wrapper. A parameterised table lists configurations
 * that must open or be refused, and reads the audio object type back from the AudioSpecificConfig.
 * Further tests cover null handling in open and close, and the return codes of encode for full
 * frames, short input, flushing and a missing encoder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "torvane_aac.h"

namespace {

struct OpenCase {
    const char* name;
    AacEncoderConfig config;
    bool opens;
    int aot;  // audio object type in the first five bits of the config, 0: not checked
};
// Lets gtest name a case by its name instead of dumping the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class AacOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(AacOpen, AcceptsOrRefusesTheConfiguration) {
    const OpenCase& c = GetParam();
    // A zeroed buffer of the largest size the wrapper may fill; asc_len reports how much it used.
    uint8_t asc[TORVANE_ASC_MAX] = {};
    int32_t asc_len = 0;
    TorvaneAac* aac = torvane_aac_open(&c.config, asc, &asc_len);
    EXPECT_EQ(aac != nullptr, c.opens);
    if (aac) {
        EXPECT_GE(asc_len, 2);
        EXPECT_LE(asc_len, TORVANE_ASC_MAX);
        if (c.aot) {
            // The top five bits of the first byte hold the audio object type, 2 being AAC LC: a
            // first byte of 0x10 gives 2.
            EXPECT_EQ(asc[0] >> 3, c.aot);
        }
    }
    // Called even when open failed, so close has to accept null, as the null test below also
    // checks.
    torvane_aac_close(aac);
}

// {sample_rate, bits_per_sample, channels, bitrate, transport, profile}
INSTANTIATE_TEST_SUITE_P(
    Configs, AacOpen,
    ::testing::Values(
        // The recording's configuration: HE-AAC signalled backward compatibly (LC first).
        OpenCase{"Recording", {32000, 16, 2, 96000, 0, 1}, true, 2},
        OpenCase{"TwentyFourBits", {32000, 24, 2, 96000, 0, 1}, false, 0},
        OpenCase{"Rate7999", {7999, 16, 1, 0, 0, 0}, false, 0},
        OpenCase{"Rate96001", {96001, 16, 1, 0, 0, 0}, false, 0},
        OpenCase{"Rate8000", {8000, 16, 1, 0, 0, 0}, true, 2},
        OpenCase{"Rate96000", {96000, 16, 1, 0, 0, 0}, true, 2},
        OpenCase{"MonoProfile1IsLc", {32000, 16, 1, 64000, 0, 1}, true, 2},
        OpenCase{"StereoLc", {44100, 16, 2, 128000, 0, 0}, true, 2},
        OpenCase{"StereoPs", {32000, 16, 2, 32000, 0, 2}, true, 2},
        OpenCase{"VariableBitrate", {32000, 16, 2, 0, 0, 0}, true, 2},
        OpenCase{"Adif", {32000, 16, 2, 96000, 1, 0}, true, 0},
        OpenCase{"Transport2", {32000, 16, 2, 96000, 2, 1}, false, 0}),
    [](const auto& info) { return info.param.name; });

TEST(AacOpenNull, NullConfigAndNullAscBuffer) {
    // A null config must fail, while a valid config still opens with a null ASC buffer and length.
    EXPECT_EQ(torvane_aac_open(nullptr, nullptr, nullptr), nullptr);
    const AacEncoderConfig c = {32000, 16, 2, 96000, 0, 1};
    TorvaneAac* aac = torvane_aac_open(&c, nullptr, nullptr);
    EXPECT_NE(aac, nullptr);
    torvane_aac_close(aac);
    torvane_aac_close(nullptr);
}

TEST(AacEncode, ConsumesOneFrameAndReportsShortInput) {
    const AacEncoderConfig c = {32000, 16, 2, 96000, 0, 1};
    TorvaneAac* aac = torvane_aac_open(&c, nullptr, nullptr);
    ASSERT_NE(aac, nullptr);
    std::vector<uint8_t> pcm(12804, 0);
    std::vector<uint8_t> out(8192);
    int produced = 0;
    for (int i = 0; i < 6; ++i) {
        int32_t consumed = 0;
        int32_t size = static_cast<int32_t>(out.size());
        // With 12804 bytes on offer, each call takes exactly one frame and returns 0; the output
        // may be empty while the encoder fills its delay.
        ASSERT_EQ(torvane_aac_encode(aac, pcm.data(), 12804, &consumed, out.data(), &size), 0);
        EXPECT_EQ(consumed, 8192);  // 2 channels x 2048 samples x 2 bytes
        produced += size > 0 ? 1 : 0;
    }
    EXPECT_GT(produced, 0);  // output starts after the encoder's delay

    int32_t consumed = 0;
    int32_t size = static_cast<int32_t>(out.size());
    // 100 bytes are less than the 8192 of one frame, so the call reports 1.
    EXPECT_EQ(torvane_aac_encode(aac, pcm.data(), 100, &consumed, out.data(), &size), 1);

    // A flush gives less than a frame, so it reports 1, but it drains what
    // the encoder still holds.
    int flushed = 0;
    for (int i = 0; i < 4; ++i) {
        size = static_cast<int32_t>(out.size());
        EXPECT_EQ(torvane_aac_encode(aac, nullptr, 0, &consumed, out.data(), &size), 1);
        flushed += size > 0 ? 1 : 0;
    }
    EXPECT_GT(flushed, 0);
    torvane_aac_close(aac);

    int32_t dummy = 0;
    // A null encoder gives -1.
    EXPECT_EQ(torvane_aac_encode(nullptr, pcm.data(), 8192, &dummy, out.data(), &dummy), -1);
}

}  // namespace
