#include "YoukuAuthorizeController.h"

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "ActivityIndicatorView.h"
#include "CustomNavigationController.h"
#include "MyAccountManager.h"
#include "ServiceConfig.h"
#include "YoukuAuthorize.h"
#include "YoukuAuthorizePage.h"

namespace trevalo {

YoukuAuthorizeController::YoukuAuthorizeController(AccountScreenServices services, QWidget* parent)
    : BaseViewController(parent),
      services_(services.resolved()),
      webView_(new QWebEngineView(this)),
      page_(new YoukuAuthorizePage(webView_)),
      indicator_(new ActivityIndicatorView(this, kIndicatorSide)) {
    setTitle(
        QStringLiteral("%1授权登录").arg(MyAccountManager::platformName(MyAccountManager::kYouku)));
    webView_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);

    connect(page_, &QWebEnginePage::loadStarted, this,
            &YoukuAuthorizeController::webViewDidStartLoad);
    connect(page_, &QWebEnginePage::loadFinished, this,
            &YoukuAuthorizeController::webViewDidFinishLoad);
    connect(page_, &YoukuAuthorizePage::authorizationCodeReceived, this,
            &YoukuAuthorizeController::authorize);
    connect(page_, &YoukuAuthorizePage::authorizationCodeMissing, this, [this] {
        indicator_->stopAnimating();
        showAlertView(kFailedText + QStringLiteral(": 优酷网没有给出授权码"));
    });
}

YoukuAuthorizeController::~YoukuAuthorizeController() = default;

void YoukuAuthorizeController::viewWillAppear() {
    page_->load(QUrl(youkuAuthorizeAddress(ServiceConfig(*services_.settings))));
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
    if (page_->needStop()) indicator_->stopAnimating();
}

void YoukuAuthorizeController::authorize(const QString& code) {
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
    if (nav != nullptr && nav->topViewController() == this) nav->popViewController();
}

void YoukuAuthorizeController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
    indicator_->raise();
}

}  // namespace trevalo
