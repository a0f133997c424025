// Builds the media files of the library tests with the ffmpeg program.
#pragma once

#include <string>

namespace trevalo::test {

// Runs `ffmpeg -nostdin -v error -y <arguments> <output>`; true when it succeeded.
bool runFfmpeg(const std::string& arguments, const std::string& output);

// A solid-colour H.264 MP4 of the given size, frame rate 10.
bool makeColourVideo(const std::string& output, const std::string& colour, int width, int height,
                     double seconds);

// An H.264 MP4, 160x120 at 10 frames a second: one second of red, then one of blue.
bool makeRedThenBlueVideo(const std::string& output);

}  // namespace trevalo::test
