// The record handed to publishing: a local video with its published title
// and category.
#pragma once

#include <memory>
#include <string>

#include "LocalVideo.h"

namespace trevalo {

class PublishVideo : public LocalVideo {
  public:
    PublishVideo() = default;
    // Copies name, filePath, fileSize and duration (not md5Identity, not
    // level); pName = name, pCategory empty. Main thread.
    explicit PublishVideo(const LocalVideo& video);

    // The same as the constructor. Main thread; the caller owns the result.
    static std::shared_ptr<PublishVideo> initWithLocalVideo(const LocalVideo& video);

    // The title under which the video is published. Main thread.
    const std::string& pName() const { return pName_; }
    void setPName(std::string pName) { pName_ = std::move(pName); }

    // The category under which the video is published. Main thread.
    const std::string& pCategory() const { return pCategory_; }
    void setPCategory(std::string pCategory) { pCategory_ = std::move(pCategory); }

  private:
    std::string pName_;
    std::string pCategory_;
};

}  // namespace trevalo
