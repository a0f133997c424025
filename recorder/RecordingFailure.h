// Why a recording could not start or stopped early: a named code and the
// text the user reads, carried as one value from where it happens to where
// it is shown.
#pragma once

#include <string>

namespace trevalo {

struct RecordingFailure {
    enum class Code {
        None,
        File,        // the recording's file or the encoder's folder
        Display,     // the screen cannot be captured
        Closed,      // the window being recorded was closed, or the desktop stopped
                     // sharing the screen: the file is whole
        Encoder,     // the video encoder failed
        Engine,      // the media engine refused or failed a write
        Connection,  // live: the server cannot be reached
    };
    Code code = Code::None;
    std::string message;

    explicit operator bool() const { return code != Code::None; }
};

}  // namespace trevalo
