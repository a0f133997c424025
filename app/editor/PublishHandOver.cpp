#include "PublishHandOver.h"

#include <QMessageBox>

#include "BaseViewController.h"
#include "Log.h"

namespace trevalo {

std::string PublishHandOver::titleFor(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::shared_ptr<PublishVideo> PublishHandOver::publishVideo(const LocalVideo& video) {
    auto publish = PublishVideo::initWithLocalVideo(video);
    publish->setPName(titleFor(video.name()));
    return publish;
}

QMessageBox* PublishHandOver::handOver(BaseViewController& from,
                                       const std::shared_ptr<LocalVideo>& video, int platformCode) {
    if (video == nullptr || (platformCode != kYouku && platformCode != kKovra)) return nullptr;
    const std::shared_ptr<PublishVideo> publish = publishVideo(*video);
    logLine("publish", "publishing is not offered yet: " + publish->filePath());
    return from.showAlertView(kComingText);
}

}  // namespace trevalo
