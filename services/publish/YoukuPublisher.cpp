/*
 * Starts a Youku upload once the access token has been read. The nested Events delegate, held in a
 * shared pointer, turns the client's calls into listener events. A generation counter, bumped by
 * start, cancel and stop, drops a token answer that arrives after its publish has ended. Cancel
 * and stop both cancel the client's upload before the listener hears of it.
 */
#include "YoukuPublisher.h"

#include <QPointer>

#include "Log.h"
#include "OnPublishEventListener.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "YoukuUploader.h"
#include "YoukuUploaderDelegate.h"

namespace trevalo {

namespace {
constexpr const char* kTag = "youku-publish";
}

class YoukuPublisher::Events : public YoukuUploaderDelegate {
  public:
    explicit Events(YoukuPublisher& publisher) : publisher_(publisher) {}

    void onStart() override {
        if (auto* listener = publisher_.eventListener()) listener->onStart();
    }
    void onProgressUpdate(int percent) override {
        if (auto* listener = publisher_.eventListener()) listener->onProgress(percent);
    }
    void onSuccess(const QString& videoId) override {
        logLine(kTag, "published as " + videoId.toStdString());
        // Success ends the publish through stopPublish, which cancels the client and reports
        // onFinished.
        publisher_.stopPublish();
    }
    void onFailure(const QVariantMap& failure) override {
        // The listener gets the failure's "desc" entry, which is empty when the entry is absent.
        const QString desc = failure.value(QStringLiteral("desc")).toString();
        logLine(kTag, "the upload failed: " + desc.toStdString());
        if (auto* listener = publisher_.eventListener()) listener->onFailed(desc);
    }

  private:
    YoukuPublisher& publisher_;
};

YoukuPublisher::YoukuPublisher(const Services& services, QObject* parent)
    : BasePublisher(services, parent), events_(std::make_shared<Events>(*this)) {
    setPlatformCode(0);
    setUserID(QStringLiteral("youku_id"));
}

YoukuPublisher::~YoukuPublisher() {
    // The client holds the delegate weakly: it reports nothing once it is gone.
    if (youku().delegate().lock() == events_) youku().cancel();
}

QString YoukuPublisher::tagsFor(const QString& category) {
    // "Travel" gives "Travel,Trevalo", and an empty category gives "Trevalo".
    return category.isEmpty() ? QStringLiteral("Trevalo") : category + QStringLiteral(",Trevalo");
}

void YoukuPublisher::startPublish() {
    const quint64 generation = ++generation_;
    QVariantMap info;
    if (const auto& bean = publishBean()) {
        info.insert(QStringLiteral("title"), QString::fromStdString(bean->pName()));
        info.insert(QStringLiteral("tags"), tagsFor(QString::fromStdString(bean->pCategory())));
        info.insert(QStringLiteral("file_name"), QString::fromStdString(bean->filePath()));
    }
    const QString name = QString::fromStdString(settings().stringForKey("0_name"));
    QPointer<YoukuPublisher> self(this);
    secrets().read("access_token", [self, generation, name, info](const SecretStore::Result& kept) {
        if (!self || generation != self->generation_) return;  // cancelled meanwhile
        // A failed read still uploads, with an empty token; the failure is only logged.
        if (!kept.ok) logLine(kTag, "the access token cannot be read: " + kept.error);
        const QVariantMap params{
            {QStringLiteral("username"), name},
            {QStringLiteral("access_token"), QString::fromStdString(kept.value)}};
        self->youku().upload(params, info, self->events_);
    });
    // onStart reaches the listener now, and the client's own onStart may report it again through
    // Events.
    BasePublisher::startPublish();
}

void YoukuPublisher::cancelPublish() {
    ++generation_;
    youku().cancel();
    BasePublisher::cancelPublish();
}

void YoukuPublisher::stopPublish() {
    ++generation_;
    youku().cancel();
    BasePublisher::stopPublish();
}

}  // namespace trevalo
