#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "AudioPauses.h"

namespace torvane {
namespace {

using Piece = std::tuple<int64_t, int64_t, int64_t>;  // skip, count, start

std::vector<Piece> pieces(const AudioPauses& pauses, int64_t start, int64_t count) {
    std::vector<Piece> out;
    pauses.map(start, count,
               [&](int64_t skip, int64_t n, int64_t at) { out.emplace_back(skip, n, at); });
    return out;
}

// Blocks against the pauses [100, 200) and [300, 350): what is kept of each
// and where it goes.
TEST(AudioPauses, BlocksKeepWhatLiesOutsideThePauses) {
    AudioPauses pauses;
    pauses.open(100);
    pauses.close(200);
    pauses.open(300);
    pauses.close(350);
    pauses.open(320);   // inside the last one: ignored
    pauses.close(400);  // none open: ignored
    struct Case {
        int64_t start, count;
        std::vector<Piece> kept;
    };
    const Case cases[] = {
        {0, 50, {{0, 50, 0}}},
        {50, 100, {{0, 50, 50}, {150, 0, 0}}},  // cut at 100; nothing until 200
        {120, 50, {}},
        {150, 100, {{50, 50, 100}}},
        {250, 150, {{0, 50, 150}, {100, 50, 200}}},
        {400, 10, {{0, 10, 250}}},
        {0, 400, {{0, 100, 0}, {200, 100, 100}, {350, 50, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<Piece> expected;
        for (const Piece& p : c.kept)
            if (std::get<1>(p) > 0) expected.push_back(p);
        EXPECT_EQ(pieces(pauses, c.start, c.count), expected);
    }
}

TEST(AudioPauses, AnOpenPauseDropsEverythingAfterItsStart) {
    AudioPauses pauses;
    pauses.open(100);
    EXPECT_EQ(pieces(pauses, 50, 100), (std::vector<Piece>{{0, 50, 50}}));
    EXPECT_TRUE(pieces(pauses, 5000, 100).empty());
    pauses.close(100);  // no length: forgotten
    EXPECT_EQ(pieces(pauses, 50, 100), (std::vector<Piece>{{0, 100, 50}}));
}

// More pauses than are kept apart: the oldest are folded, later sound still
// moves up by all of them.
TEST(AudioPauses, ManyPausesStillMoveLaterSoundByTheirWholeLength) {
    AudioPauses pauses;
    const int n = AudioPauses::kCapacity + 10;
    for (int k = 0; k < n; ++k) {
        pauses.open(1000 * k + 500);
        pauses.close(1000 * k + 600);
    }
    const int64_t end = 1000LL * n;
    EXPECT_EQ(pieces(pauses, end, 10), (std::vector<Piece>{{0, 10, end - 100LL * n}}));
    // Sound from before the folded pauses, arriving this late, is dropped.
    EXPECT_TRUE(pieces(pauses, 0, 100).empty());
}

}  // namespace
}  // namespace torvane
