// Sends one library video to a platform under its title and tags, and tells
// a listener how it goes. The base reports start, cancel and finish; each
// platform's publisher does the work before it.
//
// Main thread only: every call and every listener event runs there.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "PublishVideo.h"

namespace trevalo {

class OnPublishEventListener;
class PlatformApi;
class SecretStore;
class SettingsStore;
class YoukuUploader;

class BasePublisher : public QObject {
    Q_OBJECT
  public:
    // What a publisher works with; null parts are the application's own.
    struct Services {
        SettingsStore* settings = nullptr;  // null: SettingsStore::standard()
        SecretStore* secrets = nullptr;     // null: SecretStore::standard()
        YoukuUploader* youku = nullptr;     // null: YoukuUploader::sharedInstance()
    };

    // Main thread. The services must outlive the publisher.
    explicit BasePublisher(const Services& services, QObject* parent = nullptr);
    ~BasePublisher() override;

    // Each reports to the listener after the publisher's own work.
    virtual void startPublish();
    virtual void cancelPublish();
    virtual void stopPublish();
    // Before the publish screen shows, and after it went away.
    virtual void initailParams() {}
    virtual void uninitial() {}

    // Tells the platform API that the video went to this platform
    // ("uploadvideoToPlatform"); `done` runs once it answered or failed,
    // whatever the answer.
    void uploadvideoToPlatform(std::function<void()> done);

    // Not owned; the listener outlives the publisher or clears itself.
    OnPublishEventListener* eventListener() const { return eventListener_; }
    void setEventListener(OnPublishEventListener* listener) { eventListener_ = listener; }

    const std::shared_ptr<PublishVideo>& publishBean() const { return publishBean_; }
    void setPublishBean(std::shared_ptr<PublishVideo> bean) { publishBean_ = std::move(bean); }

    int platformCode() const { return platformCode_; }
    void setPlatformCode(int code) { platformCode_ = code; }

    const QString& userID() const { return userID_; }
    void setUserID(const QString& id) { userID_ = id; }

  protected:
    SettingsStore& settings() const { return settings_; }
    SecretStore& secrets() const { return secrets_; }
    YoukuUploader& youku() const { return youku_; }
    PlatformApi& api() const { return *api_; }

  private:
    // Main thread only.
    SettingsStore& settings_;
    SecretStore& secrets_;
    YoukuUploader& youku_;
    PlatformApi* api_;
    OnPublishEventListener* eventListener_ = nullptr;
    std::shared_ptr<PublishVideo> publishBean_;
    int platformCode_ = 0;
    QString userID_;
};

}  // namespace trevalo
