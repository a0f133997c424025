// Finds the H.264 decoder configuration record ("avcC") of an MP4 file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileHandle.h"

namespace trevalo {

// Reads the record of the first enabled track of the finished MP4 file at
// `path` into `record` (replacing its content). Returns false, leaving
// `record` empty, when the file cannot be opened, any box on the way is
// missing or malformed, no track is enabled, or the record is shorter than
// 5 bytes (no NAL length size). Any thread; the record is the caller's.
bool locateAvcC(const std::string& path, std::vector<uint8_t>& record);

// The same over an open file; the handle is read from its start and keeps its
// position moved. Thread of the handle's user.
bool locateAvcC(const std::shared_ptr<FileHandle>& file, std::vector<uint8_t>& record);

}  // namespace trevalo
