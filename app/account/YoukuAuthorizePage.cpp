/*
 * Filters the web page's navigations for the Youku authorisation redirect. Every address is
 * searched in its encoded form for "code=" before it loads. A found code is percent-decoded and
 * leaves by a signal instead of being loaded.
 */
#include "YoukuAuthorizePage.h"

#include <QUrl>

#include "Log.h"
#include "YoukuAuthorize.h"

namespace trevalo {

YoukuAuthorizePage::YoukuAuthorizePage(QObject* parent) : QWebEnginePage(parent) {}

YoukuAuthorizePage::~YoukuAuthorizePage() = default;

bool YoukuAuthorizePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    const QString address = QString::fromLatin1(url.toEncoded());
    if (!address.contains(QLatin1String("code="))) {
        needStop_ = true;
        return true;
    }
    // Both branches below return false, so no address holding "code=" ever loads; needStop_ stays
    // false even when no code was found.
    needStop_ = false;
    const std::optional<QString> code = authorizationCode(address);
    if (!code) {
        logLine("account", "the Youku redirect names no authorisation code: " +
                               url.toString(QUrl::RemoveQuery).toStdString());
        emit authorizationCodeMissing(address);
        return false;
    }
    emit authorizationCodeReceived(QUrl::fromPercentEncoding(code->toLatin1()));
    return false;
}

}  // namespace trevalo
