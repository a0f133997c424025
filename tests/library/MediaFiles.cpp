/*
 * Builds the test videos by running ffmpeg through the shell. Lavfi colour sources are encoded as
 * H.264 yuv420p at 10 frames a second.
 */
#include "MediaFiles.h"

#include <cstdlib>
#include <sstream>

namespace trevalo::test {

bool runFfmpeg(const std::string& arguments, const std::string& output) {
    // -y overwrites an existing output and -nostdin keeps ffmpeg off the terminal. system returns
    // 0 only when the command exits with status 0.
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + output + "'";
    return std::system(command.c_str()) == 0;
}

bool makeColourVideo(const std::string& output, const std::string& colour, int width, int height,
                     double seconds) {
    std::ostringstream args;
    args << "-f lavfi -i color=c=" << colour << ":s=" << width << "x" << height << ":r=10 -t "
         << seconds << " -c:v libx264 -pix_fmt yuv420p";
    return runFfmpeg(args.str(), output);
}

bool makeRedThenBlueVideo(const std::string& output) {
    // -g 100 allows up to 100 frames between keyframes, more than the 20 frames this video holds.
    return runFfmpeg(
        "-f lavfi -i color=c=red:s=160x120:r=10:d=1 -f lavfi -i color=c=blue:s=160x120:r=10:d=1 "
        "-filter_complex [0][1]concat=n=2:v=1 -c:v libx264 -pix_fmt yuv420p -g 100",
        output);
}

}  // namespace trevalo::test
