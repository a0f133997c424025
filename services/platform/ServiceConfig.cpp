/*
 * Resolves each service address from an environment variable, then a settings key, then a build
 * default, and turns it into a scheme-and-host origin with a fixed path appended. The request
 * timeout and the build constants come straight from the settings store or the build settings.
 */
#include "ServiceConfig.h"

#include <cstdlib>

#include "SettingsStore.h"

namespace trevalo {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{30};

// The value as "scheme://host[:port]" without a trailing slash.
QString origin(const QString& value, const char* scheme) {
    QString text = value.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (text.contains(QLatin1String("://"))) return text;
    return QLatin1String(scheme) + QLatin1String("://") + text;
}

}  // namespace

QString ServiceConfig::value(const char* key, const char* environment, const char* fallback) const {
    const char* fromEnvironment = std::getenv(environment);
    // An environment variable that is set but empty is skipped, so the settings key is consulted
    // next.
    if (fromEnvironment && *fromEnvironment) return QString::fromUtf8(fromEnvironment).trimmed();
    const QString stored = QString::fromStdString(settings_.stringForKey(key)).trimmed();
    if (!stored.isEmpty()) return stored;
    return QString::fromUtf8(fallback);
}

QString ServiceConfig::platformBaseAddress() const {
    return origin(value("platform_host", "TREVALO_PLATFORM_HOST", TREVALO_PLATFORM_HOST_DEFAULT),
                  "http") +
           QLatin1String("/index.php/Data/");
}

QString ServiceConfig::youkuApiBase() const {
    return origin(value("youku_api", "TREVALO_YOUKU_API", TREVALO_YOUKU_API_DEFAULT), "https");
}

QString ServiceConfig::youkuRedirectAddress() const {
    return origin(value("youku_web", "TREVALO_YOUKU_WEB", TREVALO_YOUKU_WEB_DEFAULT), "http") +
           QLatin1Char('/');
}

QString ServiceConfig::youkuSignupAddress() const {
    return origin(value("youku_signup", "TREVALO_YOUKU_SIGNUP", TREVALO_YOUKU_SIGNUP_DEFAULT),
                  "http") +
           QLatin1String("/user_signup/");
}

std::chrono::milliseconds ServiceConfig::requestTimeout() const {
    const int64_t seconds = settings_.integerForKey("http_timeout");
    // Zero and negative values fall back to the 30-second default.
    if (seconds <= 0) return kDefaultTimeout;
    // For example, 45 becomes 45000 ms through the chrono conversion to milliseconds.
    return std::chrono::seconds(seconds);
}

int ServiceConfig::buildNumber() {
    return TREVALO_BUILD_NUMBER;
}

QString ServiceConfig::youkuClientId() {
    return QStringLiteral(TREVALO_YOUKU_CLIENT_ID_DEFAULT);
}

QString ServiceConfig::youkuClientSecret() {
    return QStringLiteral(TREVALO_YOUKU_CLIENT_SECRET_DEFAULT);
}

}  // namespace trevalo
