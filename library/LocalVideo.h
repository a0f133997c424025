// A video file on disk: the record of one library entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BaseVideo.h"

namespace trevalo {

class LocalVideo : public BaseVideo {
  public:
    // Whether fileSize and duration have been read from the file. The
    // library's records start Reading and end Read or Unreadable; a record
    // made otherwise is Read.
    enum class ReadState { Read, Reading, Unreadable };

    LocalVideo() = default;

    // The absolute path of the file. Main thread.
    const std::string& filePath() const { return filePath_; }
    void setFilePath(std::string filePath) { filePath_ = std::move(filePath); }

    // Bytes. Main thread.
    uint64_t fileSize() const { return fileSize_; }
    void setFileSize(uint64_t fileSize) { fileSize_ = fileSize; }

    // Main thread.
    ReadState readState() const { return readState_; }
    void setReadState(ReadState state) { readState_ = state; }

    // A new, independent record with filePath, fileSize, name, md5Identity,
    // duration, level and readState copied (a plain LocalVideo even when
    // called on a subclass). Main thread; the caller owns the result.
    std::shared_ptr<LocalVideo> copySelf() const;

  private:
    std::string filePath_;
    uint64_t fileSize_ = 0;
    ReadState readState_ = ReadState::Read;
};

}  // namespace trevalo
