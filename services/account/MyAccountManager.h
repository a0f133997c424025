// The user's bindings to the two publishing platforms: code 0 Youku
// ("优酷网", OAuth2 tokens) and code 1 KovraTV (name and password checked by
// the platform's HTTP API). Logs in, logs out, and restores both bindings at
// every activation.
//
// Kept in the settings store: "0_name", "1_name", "kovra_user_id", "ftp_url"
// and "ftp_name". Kept in the secret store: "1_password", "ftp_password",
// "access_token" and "refresh_token". Whether a platform is bound is known
// only in memory (loginResult), rebuilt after every start.
//
// Main thread only: every call, feedback and signal runs there.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>

namespace trevalo {

class PlatformApi;
class SecretStore;
class SettingsStore;
class YoukuUploader;

class MyAccountManager : public QObject {
    Q_OBJECT

  public:
    static constexpr int kYouku = 0;
    static constexpr int kKovraTV = 1;

    // (success, message): the message is empty on success; on failure it is
    // the server's "info" or why the request failed.
    using Feedback = std::function<void(bool success, const QString& message)>;

    // How the restore of one platform ended.
    struct Restore {
        bool attempted = false;  // something was stored to restore
        bool bound = false;
        QString message;  // why it failed, when it did
    };
    using RestoreDone = std::function<void(const std::array<Restore, 2>&)>;

    // What the manager works with; null parts are the application's own.
    struct Services {
        SettingsStore* settings = nullptr;  // null: SettingsStore::standard()
        SecretStore* secrets = nullptr;     // null: SecretStore::standard()
        YoukuUploader* youku = nullptr;     // null: YoukuUploader::sharedInstance()
    };

    // The shared manager, created on first use and never destroyed. Main
    // thread.
    static MyAccountManager& shareInstance();

    // Main thread. The services must outlive the manager.
    explicit MyAccountManager(Services services, QObject* parent = nullptr);
    ~MyAccountManager() override;

    // The display name of a platform code; empty for other codes. Any thread.
    static QString platformName(int code);
    // The display names in code order.
    const QStringList& platforms() const { return platforms_; }

    // Restores both bindings: refreshes the Youku token when a refresh token
    // is kept, and logs in again with the kept KovraTV name and password;
    // both at once. A platform whose restore or login is still under way is
    // left to it. `done`, if any, runs once both have ended.
    void initialPlatforms(RestoreDone done = {});

    // Logs in. Code 1: `account` and `password` as typed. Code 0: `account`
    // is the OAuth2 authorisation code, `password` is not used. `feedback`,
    // if any, runs once, after what the login keeps is stored.
    void loginByPlatForm(int code, const QString& account, const QString& password,
                         Feedback feedback = {});

    // Sends the registration form ("register"); no login follows. `feedback`
    // runs once.
    void registerRequest(const QString& account, const QString& password, Feedback feedback);

    // Unbinds at once and forgets the name and the password (code 1) or the
    // name and the refresh token (code 0). Sends nothing. `done`, if any,
    // runs once the secrets are erased.
    void logoutByPlatform(int code, Feedback done = {});

    // The entry of loginResult at the code.
    bool hasLoginedByPlatform(int code) const;
    const std::array<bool, 2>& loginResult() const { return loginResult_; }
    // The kept account name of the code ("%d_name").
    QString accountName(int code) const;

  signals:
    // The binding of `code` changed.
    void bindingChanged(int code, bool bound);

  private:
    void loginKovra(const QString& account, const QString& password, quint64 generation,
                    Feedback feedback);
    void queryFtp(const QString& userId, quint64 generation, Feedback feedback);
    // `logged`: the request's own failure line already says why.
    void failKovra(quint64 generation, const QString& why, const Feedback& feedback,
                   bool logged = false);
    void loginYouku(const QString& authorCode, Feedback feedback);
    void youkuAnswered(quint64 generation, bool success, const QVariantMap& result,
                       Feedback feedback);
    void restoreYouku(std::function<void(Restore)> done);
    void restoreKovra(std::function<void(Restore)> done);
    void setBound(int code, bool bound);
    // Starts an operation on `code`: the one before it no longer counts.
    quint64 begin(int code);
    // Ends the operation; false when a later one has taken its place.
    bool end(int code, quint64 generation);
    bool current(int code, quint64 generation) const;

    // Main thread only.
    QStringList platforms_;
    std::array<bool, 2> loginResult_{false, false};
    SettingsStore& mDatabase;
    SecretStore& secrets_;
    YoukuUploader& youku_;
    PlatformApi* api_;
    std::array<quint64, 2> generation_{0, 0};  // the latest operation of each code
    std::array<bool, 2> busy_{false, false};   // that operation is under way
};

}  // namespace trevalo
