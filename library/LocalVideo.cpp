/*
 * Builds a fresh record field by field through the setters, so the copy shares no object with the
 * source.
 */
#include "LocalVideo.h"

namespace trevalo {

std::shared_ptr<LocalVideo> LocalVideo::copySelf() const {
    auto copy = std::make_shared<LocalVideo>();
    copy->setFilePath(filePath());
    copy->setFileSize(fileSize());
    copy->setName(name());
    copy->setMd5Identity(md5Identity());
    copy->setDuration(duration());
    copy->setLevel(level());
    copy->setReadState(readState());
    return copy;
}

}  // namespace trevalo
