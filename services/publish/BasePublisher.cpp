/*
 * Holds the services a publisher uses and sends start, cancel and finish to the listener, if one
 * is set. Subclasses do their platform's work and then call these base methods.
 * uploadvideoToPlatform posts the user id, the video's title and the platform code to the platform
 * API.
 */
#include "BasePublisher.h"

#include "OnPublishEventListener.h"
#include "PlatformApi.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "YoukuUploader.h"

namespace trevalo {

// Each null service falls back to the application's shared one. api_ is built after settings_,
// whose reference it takes, because the members are declared in that order. Its Qt parent is this
// object, so Qt deletes it along with the publisher.
BasePublisher::BasePublisher(const Services& services, QObject* parent)
    : QObject(parent),
      settings_(services.settings ? *services.settings : SettingsStore::standard()),
      secrets_(services.secrets ? *services.secrets : SecretStore::standard()),
      youku_(services.youku ? *services.youku : YoukuUploader::sharedInstance()),
      api_(new PlatformApi(settings_, this)) {}

BasePublisher::~BasePublisher() = default;

void BasePublisher::startPublish() {
    if (eventListener_) eventListener_->onStart();
}

void BasePublisher::cancelPublish() {
    if (eventListener_) eventListener_->onCanceled();
}

void BasePublisher::stopPublish() {
    if (eventListener_) eventListener_->onFinished();
}

void BasePublisher::uploadvideoToPlatform(std::function<void()> done) {
    // A publisher without a bean sends an empty title.
    const QString title = publishBean_ ? QString::fromStdString(publishBean_->pName()) : QString();
    api_->post(QStringLiteral("uploadvideoToPlatform"),
               {{QStringLiteral("user_id"), userID_},
                {QStringLiteral("video_name"), title},
                {QStringLiteral("platform_id"), QString::number(platformCode_)}},
               PlatformData::Optional, [done = std::move(done)](const PlatformReply&) {
                   // The reply's content is ignored, and an empty `done` is skipped.
                   if (done) done();
               });
}

}  // namespace trevalo
