/*
 * Builds the publish screen for a library video. The video becomes a publish record titled with
 * its file name minus the extension. A publisher for the chosen platform gets that record, and the
 * screen that takes the publisher is pushed onto the caller's navigation.
 */
#include "PublishHandOver.h"

#include "BaseViewController.h"
#include "CustomNavigationController.h"
#include "KovraPublisher.h"
#include "Log.h"
#include "MyAccountController.h"
#include "PublishController.h"
#include "YoukuPublisher.h"

namespace trevalo {

std::string PublishHandOver::titleFor(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // Only the last dot counts, and a leading dot is kept: "a.b.mp4" gives "a.b", ".mp4" stays
    // ".mp4" and "clip" stays "clip".
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::shared_ptr<PublishVideo> PublishHandOver::publishVideo(const LocalVideo& video) {
    auto publish = PublishVideo::initWithLocalVideo(video);
    publish->setPName(titleFor(video.name()));
    return publish;
}

PublishController* PublishHandOver::handOver(BaseViewController& from,
                                             const std::shared_ptr<LocalVideo>& video,
                                             int platformCode) {
    // These checks come before anything is built, so a bad call creates no publisher and no
    // screen.
    if (video == nullptr || (platformCode != kYouku && platformCode != kKovra)) return nullptr;
    CustomNavigationController* nav = from.navigationController();
    if (nav == nullptr) {
        logLine("publish", "no navigation to show the publish screen over");
        return nullptr;
    }
    std::unique_ptr<BasePublisher> publisher;
    if (platformCode == kKovra) {
        publisher = std::make_unique<KovraPublisher>();
    } else {
        publisher = std::make_unique<YoukuPublisher>();
    }
    publisher->setPublishBean(publishVideo(*video));
    PublishController::Services services;
    // The factory makes a new account screen each time it is called.
    services.accountScreen = [] { return new MyAccountController(); };
    auto* screen = new PublishController(std::move(publisher), std::move(services));
    nav->pushViewController(screen);
    return screen;
}

}  // namespace trevalo
