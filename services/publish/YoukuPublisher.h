// Publishes to Youku through the Youku upload client, with the stored
// access token and display name.
//
// Main thread only.
#pragma once

#include <memory>

#include "BasePublisher.h"

namespace trevalo {

class YoukuPublisher : public BasePublisher {
    Q_OBJECT
  public:
    // Main thread. platformCode 0, userID "youku_id".
    explicit YoukuPublisher(const Services& services = {}, QObject* parent = nullptr);
    ~YoukuPublisher() override;

    // Reads the access token, then starts the upload.
    void startPublish() override;
    // Each stops the client's upload first.
    void cancelPublish() override;
    void stopPublish() override;

    // "%@,Trevalo" with non-empty tags, else "Trevalo". Any thread.
    static QString tagsFor(const QString& category);

  private:
    class Events;  // the client's delegate; forwards to this publisher

    // Main thread only.
    std::shared_ptr<Events> events_;
    quint64 generation_ = 0;  // the publish under way
};

}  // namespace trevalo
