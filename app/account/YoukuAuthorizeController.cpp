/*
 * A screen that loads the authorisation page in a WebView and watches every navigation in
 * acceptNavigation. Ordinary pages load. The first address containing "code=" is refused, its code
 * is extracted, and the screen logs in with the manager's loginByPlatForm, popping itself on
 * success. needStop_ and loggingIn_ decide when the page loads may stop the spinner. If the web
 * module failed to load, the screen stays empty and viewWillAppear shows the error.
 */
#include "YoukuAuthorizeController.h"

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "ActivityIndicatorView.h"
#include "CustomNavigationController.h"
#include "Log.h"
#include "MyAccountManager.h"
#include "ServiceConfig.h"
#include "WebView.h"
#include "YoukuAuthorize.h"

namespace trevalo {

YoukuAuthorizeController::YoukuAuthorizeController(AccountScreenServices services, QWidget* parent)
    : BaseViewController(parent),
      services_(services.resolved()),
      web_(makeWebView(this, &webError_)),
      indicator_(new ActivityIndicatorView(this, kIndicatorSide)) {
    setTitle(
        QStringLiteral("%1授权登录").arg(MyAccountManager::platformName(MyAccountManager::kYouku)));
    // Without a view there is no layout, and the callbacks stay unset.
    if (web_ == nullptr) return;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(web_->widget());
    // These capture this. The destructor clears them.
    web_->acceptNavigation = [this](const QUrl& url) { return acceptNavigation(url); };
    web_->loadStarted = [this] { webViewDidStartLoad(); };
    web_->loadFinished = [this](bool ok) { webViewDidFinishLoad(ok); };
}

YoukuAuthorizeController::~YoukuAuthorizeController() {
    // The view outlives this part of the screen: it calls nothing here.
    if (web_ != nullptr) {
        web_->acceptNavigation = nullptr;
        web_->loadStarted = nullptr;
        web_->loadFinished = nullptr;
    }
}

void YoukuAuthorizeController::viewWillAppear() {
    if (web_ == nullptr) {
        showAlertView(kFailedText + QStringLiteral(": ") + webError_);
        return;
    }
    // Each call starts the page again from the authorisation address.
    web_->load(QUrl(youkuAuthorizeAddress(ServiceConfig(*services_.settings))));
}

QString YoukuAuthorizeController::pageTitle() const {
    return web_ != nullptr ? web_->title() : QString();
}

bool YoukuAuthorizeController::acceptNavigation(const QUrl& url) {
    // toEncoded keeps the percent escapes. The code is decoded only when it is passed to
    // authorize.
    const QString address = QString::fromLatin1(url.toEncoded());
    // Ordinary pages load, and needStop_ lets their finished load stop the spinner.
    if (!address.contains(QLatin1String("code="))) {
        needStop_ = true;
        return true;
    }
    needStop_ = false;
    const std::optional<QString> code = authorizationCode(address);
    if (!code) {
        // Logged without the query, so the code and its parameters stay out of the log.
        logLine("account", "the Youku redirect names no authorisation code: " +
                               url.toString(QUrl::RemoveQuery).toStdString());
        indicator_->stopAnimating();
        showAlertView(kFailedText + QStringLiteral(": 优酷网没有给出授权码"));
        return false;
    }
    authorize(QUrl::fromPercentEncoding(code->toLatin1()));
    // Returning false keeps the redirect page from loading. Its failed load is then ignored while
    // loggingIn_ is set.
    return false;
}

void YoukuAuthorizeController::webViewDidStartLoad() {
    indicator_->startAnimating();
}

void YoukuAuthorizeController::webViewDidFinishLoad(bool ok) {
    if (!ok) {
        // The refused redirect ends as a failed load; the login's answer
        // stops the spinner.
        if (!loggingIn_) indicator_->stopAnimating();
        return;
    }
    // needStop_ is false only after a "code=" navigation, so the spinner keeps running into the
    // login.
    if (needStop_) indicator_->stopAnimating();
}

void YoukuAuthorizeController::authorize(const QString& code) {
    // Set before the request, so the failed load of the refused redirect leaves the spinner
    // running.
    loggingIn_ = true;
    indicator_->startAnimating();
    QPointer<YoukuAuthorizeController> self(this);
    services_.manager->loginByPlatForm(MyAccountManager::kYouku, code, QString(),
                                       [self](bool success, const QString& why) {
                                           if (self) self->loginAnswered(success, why);
                                       });
}

void YoukuAuthorizeController::loginAnswered(bool success, const QString& why) {
    loggingIn_ = false;
    indicator_->stopAnimating();
    if (!success) {
        showAlertView(why.isEmpty() ? kFailedText : kFailedText + QStringLiteral(": ") + why);
        return;
    }
    CustomNavigationController* nav = navigationController();
    // Pops only while this screen is on top. On failure, the screen stays so the user can try the
    // page again.
    if (nav != nullptr && nav->topViewController() == this) nav->popViewController();
}

void YoukuAuthorizeController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
    // raise keeps the spinner above the web view's widget, a sibling that would otherwise cover
    // it.
    indicator_->raise();
}

}  // namespace trevalo
