// A recording of synthetic media through the engine, written where the
// recorder writes its files. Shows the media engine on any machine.
#pragma once

#include <filesystem>
#include <string>

namespace trevalo::app {

struct DemoResult {
    bool ok = false;
    std::string message;  // the error, or a one-line summary of the streams
    std::filesystem::path path;
};

// Records `seconds` of a moving picture with a tone into the documents
// folder. Runs on the calling thread; returns when the file is finished.
DemoResult recordDemo(int seconds);

// One line describing the streams of a media file, or an error text.
std::string describeStreams(const std::filesystem::path& file);

}  // namespace trevalo::app
