/*
 * Builds a publishing record from a local video, copying its file facts and starting the published
 * title as the video's name.
 */
#include "PublishVideo.h"

namespace trevalo {

PublishVideo::PublishVideo(const LocalVideo& video) {
    setName(video.name());
    setFilePath(video.filePath());
    setFileSize(video.fileSize());
    setDuration(video.duration());
    pName_ = video.name();
}

std::shared_ptr<PublishVideo> PublishVideo::initWithLocalVideo(const LocalVideo& video) {
    return std::make_shared<PublishVideo>(video);
}

}  // namespace trevalo
