// File operations of the library's row actions: a rename that never
// replaces a file, and a copy into another folder (the user's videos folder)
// under a free name. Plain C++; no widgets.
#pragma once

#include <filesystem>
#include <string>

namespace trevalo {

struct RenameResult {
    enum class Outcome {
        Renamed,
        Empty,             // the new name is empty
        IllegalCharacter,  // a space, a "/", or the name "." or ".."
        Exists,            // a file of that name is there already
        Failed,            // the move itself failed; error tells why
    };
    Outcome outcome = Outcome::Failed;
    std::filesystem::path newPath;  // documents / (name + ".mp4")
    std::string error;              // the system's text when Failed
};

// Moves `filePath` to `documents`/`newName`.mp4 after the checks of the
// rename screen. The move never replaces an existing file, also when one
// appears between the check and the move. Any thread.
RenameResult renameMovie(const std::filesystem::path& filePath, const std::string& newName,
                         const std::filesystem::path& documents);

struct CopyResult {
    bool ok = false;
    std::filesystem::path path;  // the copy, when ok
    std::string error;           // why not, when !ok
};

// Copies `filePath` into `folder` (created when missing) under its own name,
// or "name (2).mp4", "name (3).mp4", ... when that is taken: a file already
// there is never replaced. The copy is written under a hidden temporary name
// and appears under its own name only when complete. Any thread; blocks for
// the length of the copy.
CopyResult copyMovieInto(const std::filesystem::path& filePath,
                         const std::filesystem::path& folder);

}  // namespace trevalo
