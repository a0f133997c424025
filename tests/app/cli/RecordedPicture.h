// The pictures of a recording made by a command-line test: decoded, and
// read at known places.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MediaProbe.h"

namespace trevalo::test {

// Mean luma of the 8 x 8 square at (x, y) of a Y plane `width` wide; the
// place should lie away from the logo's corner.
inline double lumaAt(const std::vector<uint8_t>& luma, int width, int x, int y) {
    double sum = 0;
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx) sum += luma[size_t(y + dy) * width + x + dx];
    return sum / 64;
}

// The recording at `path`, decoded with the Y plane of every picture kept;
// fails the test unless it decodes cleanly with an H.264 picture of
// `width` x `height`.
inline ProbedFile probeRecording(const std::string& path, int width, int height) {
    ProbedFile f = probeFile(path, true);
    EXPECT_EQ(f.error, "") << path;
    EXPECT_EQ(f.decodeErrors, 0);
    const int video = f.streamOf("h264");
    EXPECT_GE(video, 0);
    if (video >= 0) {
        EXPECT_EQ(f.streams[video].width, width);
        EXPECT_EQ(f.streams[video].height, height);
    }
    return f;
}

}  // namespace trevalo::test
