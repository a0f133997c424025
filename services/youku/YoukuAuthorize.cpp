/*
 * Builds the authorisation page address from the configured API base, the client id and the
 * redirect address, and pulls the authorisation code back out of the address the page redirects
 * to.
 */
#include "YoukuAuthorize.h"

#include "ServiceConfig.h"

namespace trevalo {

QString youkuAuthorizeAddress(const ServiceConfig& config) {
    return config.youkuApiBase() + QLatin1String("/v2/oauth2/authorize?client_id=") +
           ServiceConfig::youkuClientId() + QLatin1String("&response_type=code&redirect_uri=") +
           config.youkuRedirectAddress() + QLatin1String("&state=xyz");
}

std::optional<QString> authorizationCode(const QString& address) {
    static const QString key = QStringLiteral("code=");
    const qsizetype at = address.indexOf(key);
    if (at < 0) return std::nullopt;
    const qsizetype start = at + key.size();
    // For example, "...?code=ab12&state=xyz" gives "ab12", "...?code=ab12#x" gives "ab12", and
    // "...?code=&state=xyz" trims to empty and gives nullopt.
    qsizetype end = address.indexOf(QLatin1String("&state=xyz"), start);
    if (end < 0) {
        end = address.size();
        for (const QChar stop : {QLatin1Char('&'), QLatin1Char('#')}) {
            const qsizetype found = address.indexOf(stop, start);
            if (found >= 0 && found < end) end = found;
        }
    }
    const QString code = address.mid(start, end - start).trimmed();
    if (code.isEmpty()) return std::nullopt;
    return code;
}

}  // namespace trevalo
