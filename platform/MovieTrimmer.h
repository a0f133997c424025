// Copies a stretch of an MP4 file into a new MP4 file without re-encoding:
// every packet is the source's, byte for byte. The copy starts at the key
// picture before the chosen start; an edit list hides the lead-in, so players
// begin with the picture shown at the chosen start and end at the chosen
// stop. The sound is cut to the same span, with one frame before the start
// kept (and hidden) so that its decoder starts in step. One picture track and
// one sound track are copied; other tracks are left out.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace trevalo::platform {

struct TrimRequest {
    std::string sourcePath;
    // The file to make. Written under a temporary name in the same folder and
    // renamed into place when complete; an earlier file of this name stays
    // until then. Must not be the source.
    std::string outputPath;
    // The span in seconds on the source's time line (the times a player shows
    // for it). start <= stop; a stop past the end means the end. The copy
    // begins where the picture shown at the start begins (at most one frame
    // earlier) and ends at the stop. An empty span is refused.
    double startSeconds = 0;
    double stopSeconds = 0;
};

struct TrimResult {
    bool ok = false;
    bool cancelled = false;  // stopped through the cancel flag
    std::string message;     // why it failed; empty on success
};

// Makes the trimmed copy; blocks until it is complete, failed or cancelled.
// `progress` (may be empty) runs on the calling thread with rising values
// from 0.0 to 1.0; 1.0 comes only once the file is in place. `cancel` (may be
// null) is read between packets and during file access; it may be set from
// any thread or a signal handler. Any thread; the result is the caller's.
TrimResult trimMovie(const TrimRequest& request, const std::function<void(double)>& progress,
                     const std::atomic<bool>* cancel);

// The name of the trimmed copy of a file named `name`: each ".mp4" in it
// becomes "_cut.mp4" when it ends in ".mp4"; any other name becomes the name
// without its extension followed by "_cut.mp4". Never equal to `name`.
// Any thread.
std::string trimmedMovieName(const std::string& name);

// The path of the trimmed copy of `sourcePath`: trimmedMovieName of its file
// name, in the same folder. Any thread.
std::string trimmedMoviePath(const std::string& sourcePath);

}  // namespace trevalo::platform
