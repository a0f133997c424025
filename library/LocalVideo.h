// A video file on disk: the record of one library entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BaseVideo.h"

namespace trevalo {

class LocalVideo : public BaseVideo {
  public:
    LocalVideo() = default;

    // The absolute path of the file. Main thread.
    const std::string& filePath() const { return filePath_; }
    void setFilePath(std::string filePath) { filePath_ = std::move(filePath); }

    // Bytes. Main thread.
    uint64_t fileSize() const { return fileSize_; }
    void setFileSize(uint64_t fileSize) { fileSize_ = fileSize; }

    // A new, independent record with filePath, fileSize, name, md5Identity,
    // duration and level copied (a plain LocalVideo even when called on a
    // subclass). Main thread; the caller owns the result.
    std::shared_ptr<LocalVideo> copySelf() const;

  private:
    std::string filePath_;
    uint64_t fileSize_ = 0;
};

}  // namespace trevalo
