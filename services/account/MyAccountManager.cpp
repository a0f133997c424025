/*
 * Keeps the binding state of kYouku and kKovraTV and drives their logins, restores and logouts
 * through asynchronous callbacks. Each operation on a code takes a generation number from begin,
 * and every callback tests it with current or end. A newer login or a logout therefore makes older
 * callbacks report superseded() instead of changing state. A Youku token refresh or authorisation
 * login ends in youkuAnswered. A kKovraTV login runs loginKovra, a password write, queryFtp and an
 * FTP password write before setBound. Plain values go to the settings store, passwords and tokens
 * go to the secret store, and every binding change emits bindingChanged.
 */
#include "MyAccountManager.h"

#include <QJsonObject>
#include <QJsonValue>

#include <memory>

#include "Cryto.h"
#include "Log.h"
#include "PlatformApi.h"
#include "SecretStore.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"
#include "YoukuUploader.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "account";

// The settings key of a code's account name: code 1 gives "1_name".
std::string nameKey(int code) {
    return std::to_string(code) + "_name";
}

// A JSON field as text: numbers without a fraction as integers.
QString text(const QJsonValue& value) {
    // Whole numbers print without a fraction: 42.0 gives "42", while 42.5 fails the integer
    // comparison and prints through 'g' with 17 digits as "42.5". Strings pass through unchanged.
    // Null, undefined or object values give an empty string.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == static_cast<double>(value.toInteger()))
            return QString::number(value.toInteger());
        return QString::number(number, 'g', 17);
    }
    return value.toString();
}

QString superseded() {
    return QStringLiteral("a later login or logout of the same platform took its place");
}

// Guards the indexing of the two-entry arrays; only 0 and 1 pass.
bool validCode(int code) {
    return code == MyAccountManager::kYouku || code == MyAccountManager::kKovraTV;
}

// The five fields of the login and registration forms.
PlatformApi::Form accountForm(const QString& account, const QString& password) {
    // The password is sent only as md5Encrypt's result. user_id is empty and the nickname repeats
    // the account.
    return {{QStringLiteral("user_name"), account},
            {QStringLiteral("user_id"), QString()},
            {QStringLiteral("user_pass"), md5Encrypt(password)},
            {QStringLiteral("user_nickname"), account},
            {QStringLiteral("register_type"), QStringLiteral("0")}};
}

}  // namespace

MyAccountManager& MyAccountManager::shareInstance() {
    // Heap-allocated and never deleted, so it is not destroyed at exit. An empty Services makes
    // the constructor use the standard objects.
    static auto* instance = new MyAccountManager(Services{});
    return *instance;
}

// Each null member of services falls back to the standard shared object, and the references are
// bound once. api_ has the manager as its Qt parent and is deleted with it, so the destructor can
// be defaulted.
MyAccountManager::MyAccountManager(Services services, QObject* parent)
    : QObject(parent),
      platforms_{platformName(kYouku), platformName(kKovraTV)},
      mDatabase(services.settings ? *services.settings : SettingsStore::standard()),
      secrets_(services.secrets ? *services.secrets : SecretStore::standard()),
      youku_(services.youku ? *services.youku : YoukuUploader::sharedInstance()),
      api_(new PlatformApi(mDatabase, this)) {}

MyAccountManager::~MyAccountManager() = default;

QString MyAccountManager::platformName(int code) {
    switch (code) {
        case kYouku:
            return QStringLiteral("优酷网");
        case kKovraTV:
            return QStringLiteral("KovraTV");
        default:
            return {};
    }
}

bool MyAccountManager::hasLoginedByPlatform(int code) const {
    return validCode(code) && loginResult_[code];
}

QString MyAccountManager::accountName(int code) const {
    if (!validCode(code)) return {};
    return QString::fromStdString(mDatabase.stringForKey(nameKey(code)));
}

void MyAccountManager::setBound(int code, bool bound) {
    // Emits only on a real change, so repeated failures do not signal again. code is not checked
    // here; every caller passes kYouku, kKovraTV or a code already validated.
    if (loginResult_[code] == bound) return;
    loginResult_[code] = bound;
    emit bindingChanged(code, bound);
}

quint64 MyAccountManager::begin(int code) {
    // Increments before returning, so the first operation on a code gets 1. Any callback still
    // holding an older number then fails current.
    busy_[code] = true;
    return ++generation_[code];
}

bool MyAccountManager::current(int code, quint64 generation) const {
    return generation_[code] == generation;
}

// Clears busy only for the current operation, so a superseded callback cannot mark a newer
// operation finished.
bool MyAccountManager::end(int code, quint64 generation) {
    if (!current(code, generation)) return false;
    busy_[code] = false;
    return true;
}

void MyAccountManager::initialPlatforms(RestoreDone done) {
    youku_.setClientID(ServiceConfig::youkuClientId(), ServiceConfig::youkuClientSecret());
    // results and left are shared by both completion lambdas. Whichever platform finishes second
    // drops left to 0 and calls done once with both entries. A restore that returns at once, for
    // example when busy, can make done run before this method returns.
    auto results = std::make_shared<std::array<Restore, 2>>();
    auto left = std::make_shared<int>(2);
    auto finish = [results, left, done = std::move(done)](int code, Restore restore) {
        (*results)[code] = std::move(restore);
        if (--*left == 0 && done) done(*results);
    };
    restoreYouku([finish](Restore restore) { finish(kYouku, std::move(restore)); });
    restoreKovra([finish](Restore restore) { finish(kKovraTV, std::move(restore)); });
}

void MyAccountManager::restoreYouku(std::function<void(Restore)> done) {
    // A Youku operation already under way is left alone; the restore reports not attempted, with
    // the present binding.
    if (busy_[kYouku]) {
        done({false, loginResult_[kYouku], {}});
        return;
    }
    const quint64 generation = begin(kYouku);
    secrets_.read("refresh_token", [this, generation, done](const SecretStore::Result& kept) {
        // A login or logout started while the secret was read has replaced this restore. The
        // restore then reports not attempted and leaves busy to that newer operation.
        if (!current(kYouku, generation)) {
            done({false, loginResult_[kYouku], {}});
            return;
        }
        // A successful read with an empty value means nothing is kept, so attempted is false. A
        // failed read counts as attempted and carries the store's error.
        if (!kept.ok || kept.value.empty()) {
            end(kYouku, generation);
            if (!kept.ok) logLine(kTag, "Youku: " + kept.error);
            done({!kept.ok, loginResult_[kYouku], QString::fromStdString(kept.error)});
            return;
        }
        // busy stays set across the refresh; youkuAnswered ends the operation.
        youku_.refreshAccessToken(
            QString::fromStdString(kept.value),
            [this, generation, done](bool success, const QVariantMap& result) {
                youkuAnswered(generation, success, result, [done](bool ok, const QString& why) {
                    done({true, ok, why});
                });
            });
    });
}

void MyAccountManager::loginYouku(const QString& authorCode, Feedback feedback) {
    youku_.setClientID(ServiceConfig::youkuClientId(), ServiceConfig::youkuClientSecret());
    // A new generation is taken even while another operation runs, so this login supersedes a
    // running restore or login instead of waiting for it.
    const quint64 generation = begin(kYouku);
    youku_.login(QString(), QString(), authorCode,
                 [this, generation, feedback](bool success, const QVariantMap& result) {
                     youkuAnswered(generation, success, result, feedback);
                 });
}

void MyAccountManager::youkuAnswered(quint64 generation, bool success, const QVariantMap& result,
                                     Feedback feedback) {
    if (!current(kYouku, generation)) {
        if (feedback) feedback(false, superseded());
        return;
    }
    if (!success) {
        // Unbinds at once. end and the feedback wait until the access token is erased.
        setBound(kYouku, false);
        // The client has logged why.
        const QString why = result.value(QStringLiteral("error_desc")).toString();
        // Only the access token is cleared; the kept refresh token stays for a later restore to
        // try.
        secrets_.write("access_token", std::string(),
                       [this, generation, why, feedback](const SecretStore::Result& erased) {
                           end(kYouku, generation);
                           if (!erased.ok) logLine(kTag, erased.error);
                           if (feedback) feedback(false, why);
                       });
        return;
    }
    // The name is written only when the answer carries one, so an answer without it leaves the
    // stored name as it was.
    if (result.contains(QStringLiteral("youku_name"))) {
        mDatabase.setString(result.value(QStringLiteral("youku_name")).toString().toStdString(),
                            nameKey(kYouku));
        mDatabase.synchronize();
    }
    // Both tokens are written in one call, and the binding is set only once that write has
    // returned.
    secrets_.write(
        {{"access_token", result.value(QStringLiteral("access_token")).toString().toStdString()},
         {"refresh_token", result.value(QStringLiteral("refresh_token")).toString().toStdString()}},
        [this, generation, feedback](const SecretStore::Result& kept) {
            // A newer operation started during the write wins here, even though the tokens and
            // name are already stored.
            if (!end(kYouku, generation)) {
                if (feedback) feedback(false, superseded());
                return;
            }
            if (!kept.ok) {
                setBound(kYouku, false);
                const QString why = QStringLiteral("the Youku tokens could not be kept: ") +
                                    QString::fromStdString(kept.error);
                logLine(kTag, why.toStdString());
                if (feedback) feedback(false, why);
                return;
            }
            setBound(kYouku, true);
            if (feedback) feedback(true, QString());
        });
}

void MyAccountManager::restoreKovra(std::function<void(Restore)> done) {
    const QString name = accountName(kKovraTV);
    // Without a kept name (for example after logoutByPlatform cleared it) there is nothing to
    // restore. A running operation is also left alone.
    if (busy_[kKovraTV] || name.isEmpty()) {
        done({false, loginResult_[kKovraTV], {}});
        return;
    }
    const quint64 generation = begin(kKovraTV);
    secrets_.read("1_password", [this, generation, name, done](const SecretStore::Result& kept) {
        if (!current(kKovraTV, generation)) {
            done({false, loginResult_[kKovraTV], {}});
            return;
        }
        if (!kept.ok || kept.value.empty()) {
            end(kKovraTV, generation);
            if (!kept.ok) logLine(kTag, "KovraTV: " + kept.error);
            done({!kept.ok, loginResult_[kKovraTV], QString::fromStdString(kept.error)});
            return;
        }
        // The kept name and password take the same path as a typed login. This restore's
        // generation is reused, so it stays a single operation.
        loginKovra(name, QString::fromStdString(kept.value), generation,
                   [done](bool ok, const QString& why) {
                       done({true, ok, why});
                   });
    });
}

void MyAccountManager::loginByPlatForm(int code, const QString& account, const QString& password,
                                       Feedback feedback) {
    if (code == kKovraTV) {
        // Unlike restoreKovra, a typed login ignores busy; begin supersedes whatever is under way.
        loginKovra(account, password, begin(kKovraTV), std::move(feedback));
    } else if (code == kYouku) {
        // For Youku the account argument carries the authorisation code, and the password is
        // dropped.
        loginYouku(account, std::move(feedback));
    } else if (feedback) {
        feedback(false, QStringLiteral("no platform has the code %1").arg(code));
    }
}

void MyAccountManager::failKovra(quint64 generation, const QString& why, const Feedback& feedback,
                                 bool logged) {
    // When a newer operation has taken over, the binding is left to it and the caller hears
    // superseded().
    if (!end(kKovraTV, generation)) {
        if (feedback) feedback(false, superseded());
        return;
    }
    setBound(kKovraTV, false);
    // Avoids a second log line when the request's own failure was already logged.
    if (!logged) logLine(kTag, "KovraTV: " + why.toStdString());
    if (feedback) feedback(false, why);
}

void MyAccountManager::loginKovra(const QString& account, const QString& password,
                                  quint64 generation, Feedback feedback) {
    api_->post(
        QStringLiteral("login"), accountForm(account, password), PlatformData::Required,
        [this, account, password, generation, feedback](const PlatformReply& reply) {
            if (!current(kKovraTV, generation)) {
                if (feedback) feedback(false, superseded());
                return;
            }
            if (!reply.ok()) {
                // Only a Failed outcome counts as already logged; other replies that are not ok
                // are logged by failKovra.
                failKovra(generation, reply.message, feedback,
                          reply.outcome == PlatformReply::Outcome::Failed);
                return;
            }
            // user_id may arrive as a number or a string, and text() turns either into digits:
            // 1024.0 becomes "1024".
            const QString userId = text(reply.data.toObject().value(QLatin1String("user_id")));
            if (userId.isEmpty()) {
                failKovra(generation, QStringLiteral("the login answer names no \"user_id\""),
                          feedback);
                return;
            }
            // The name and user id are stored before the password is kept. If the later secret
            // write fails they remain, but the binding is false.
            mDatabase.setString(account.toStdString(), nameKey(kKovraTV));
            mDatabase.setString(userId.toStdString(), "kovra_user_id");
            mDatabase.synchronize();
            secrets_.write("1_password", password.toStdString(),
                           [this, userId, generation, feedback](const SecretStore::Result& kept) {
                               if (!kept.ok) {
                                   failKovra(generation,
                                             QStringLiteral("the password could not be kept: ") +
                                                 QString::fromStdString(kept.error),
                                             feedback);
                                   return;
                               }
                               // The FTP query starts only after the password is kept; the binding
                               // is set at its end.
                               queryFtp(userId, generation, feedback);
                           });
        });
}

void MyAccountManager::queryFtp(const QString& userId, quint64 generation, Feedback feedback) {
    // Checked again because the secret write completes later, and a newer operation may have begun
    // meanwhile.
    if (!current(kKovraTV, generation)) {
        if (feedback) feedback(false, superseded());
        return;
    }
    api_->post(QStringLiteral("GetFTPServer"), {{QStringLiteral("user_id"), userId}},
               PlatformData::Required, [this, generation, feedback](const PlatformReply& reply) {
                   if (!current(kKovraTV, generation)) {
                       if (feedback) feedback(false, superseded());
                       return;
                   }
                   if (!reply.ok()) {
                       failKovra(generation, reply.message, feedback);
                       return;
                   }
                   const QJsonObject data = reply.data.toObject();
                   // An absent FTP field is stored as an empty string, because text() gives empty
                   // text for undefined values.
                   mDatabase.setString(text(data.value(QLatin1String("ftp_url"))).toStdString(),
                                       "ftp_url");
                   mDatabase.setString(
                       text(data.value(QLatin1String("ftp_username"))).toStdString(), "ftp_name");
                   mDatabase.synchronize();
                   secrets_.write(
                       "ftp_password",
                       text(data.value(QLatin1String("ftp_password"))).toStdString(),
                       [this, generation, feedback](const SecretStore::Result& kept) {
                           if (!kept.ok) {
                               failKovra(generation,
                                         QStringLiteral("the FTP password could not be kept: ") +
                                             QString::fromStdString(kept.error),
                                         feedback);
                               return;
                           }
                           // end comes after the last write, so a superseding operation still wins
                           // at the final step.
                           if (!end(kKovraTV, generation)) {
                               if (feedback) feedback(false, superseded());
                               return;
                           }
                           // Bound only after both requests and both secret writes succeeded.
                           setBound(kKovraTV, true);
                           if (feedback) feedback(true, QString());
                       });
               });
}

void MyAccountManager::registerRequest(const QString& account, const QString& password,
                                       Feedback feedback) {
    // Neither the generation nor the binding is touched, so a registration never logs in or
    // supersedes anything.
    api_->post(QStringLiteral("register"), accountForm(account, password), PlatformData::Optional,
               [feedback](const PlatformReply& reply) {
                   if (feedback) feedback(reply.ok(), reply.ok() ? QString() : reply.message);
               });
}

void MyAccountManager::logoutByPlatform(int code, Feedback done) {
    if (!validCode(code)) {
        if (done) done(false, QStringLiteral("no platform has the code %1").arg(code));
        return;
    }
    // Raising the generation without begin makes running logins and restores fail current, so they
    // report superseded(). busy is cleared because their end will never succeed.
    ++generation_[code];
    busy_[code] = false;
    setBound(code, false);
    // Only the name is cleared in settings; kovra_user_id, ftp_url and ftp_name stay.
    mDatabase.setString(std::string(), nameKey(code));
    mDatabase.synchronize();
    // Erases the password for kKovraTV or the refresh token for kYouku. The access token and the
    // FTP password stay in the secret store.
    secrets_.write(code == kKovraTV ? "1_password" : "refresh_token", std::string(),
                   [done](const SecretStore::Result& erased) {
                       if (!erased.ok) logLine(kTag, erased.error);
                       if (done) done(erased.ok, QString::fromStdString(erased.error));
                   });
}

}  // namespace trevalo
