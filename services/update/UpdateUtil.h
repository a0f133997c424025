// Asks the platform whether a newer build exists ("pushversion/type/2") and
// reads its answer: the newest build number, its name, change log and date,
// the download address, and whether the update is forced.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace trevalo {

class PlatformApi;
class SettingsStore;

class UpdateUtil : public QObject {
    Q_OBJECT
  public:
    // How one check ended.
    struct Outcome {
        enum class Kind {
            Update,    // a newer build: message, downloadUrl, forced
            UpToDate,  // the server's newest build is not newer, or it refused
            Failed,    // no usable answer: `why`
        };
        Kind kind = Kind::Failed;
        QString message;  // "name\nchange log\ndate"
        QString downloadUrl;
        bool forced = false;
        QString why;
    };
    using Done = std::function<void(const Outcome&)>;
    // (message, download address, forced): an empty message means no update.
    using Block = std::function<void(const QString& message, const QString& url, bool forced)>;

    // Main thread. Reads the host and the timeout from `settings`; it must
    // outlive the object.
    explicit UpdateUtil(SettingsStore& settings, QObject* parent = nullptr);

    // Main thread. Checks against `installedBuild`; `done` runs once on the
    // main thread, unless the object is destroyed first.
    void check(int installedBuild, Done done);

    // The described check over the application's settings and build number:
    // `block` runs on the main thread with the update, or with an empty
    // message when there is none or the server refused; never when the
    // answer is unusable or no answer came. Main thread.
    static void checkForUpdate(Block block);

  private:
    PlatformApi* api_;  // main thread only
};

}  // namespace trevalo
