// The Youku authorisation page: Youku's OAuth2 page in a web view, each
// time the screen is shown. The redirect with the authorisation code is not
// loaded; the code logs Youku in, and success goes back to the account
// screen. A 50 x 50 spinner in the middle shows that something loads.
#pragma once

#include <QString>

#include "AccountScreenServices.h"
#include "BaseViewController.h"

class QUrl;

namespace trevalo {

class ActivityIndicatorView;
class WebView;

class YoukuAuthorizeController : public BaseViewController {
    Q_OBJECT

  public:
    static constexpr int kIndicatorSide = 50;
    static inline const QString kFailedText = QStringLiteral("优酷网账号绑定失败");

    // Main thread. Empty parts of `services` are the application's own. The
    // navigation controller the screen is pushed onto owns it. Needs
    // Qt::AA_ShareOpenGLContexts set before the application object.
    explicit YoukuAuthorizeController(AccountScreenServices services, QWidget* parent = nullptr);
    ~YoukuAuthorizeController() override;

    // Main thread; called by the navigation controller each time the screen
    // becomes the top screen. Loads Youku's authorisation page; without the
    // web module an alert says why.
    void viewWillAppear() override;

    // Main thread. The loaded page's title; the spinner (owned by the
    // screen); whether the page's end stops the spinner: set by every
    // navigation that loads, cleared when a code came and the login began.
    // For tests.
    QString pageTitle() const;
    ActivityIndicatorView* indicatorView() const { return indicator_; }
    bool needStop() const { return needStop_; }
    // Main thread. A Youku login from a code is under way.
    bool loggingIn() const { return loggingIn_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Decides a navigation: an address without "code=" loads; the redirect
    // that carries the authorisation code does not, and the code logs in.
    bool acceptNavigation(const QUrl& url);
    void webViewDidStartLoad();
    void webViewDidFinishLoad(bool ok);
    void authorize(const QString& code);
    void loginAnswered(bool success, const QString& why);

    AccountScreenServices services_;
    WebView* web_ = nullptr;  // its widget is the screen's child; null without the module
    QString webError_;        // why there is no web view
    ActivityIndicatorView* indicator_;
    bool needStop_ = true;
    bool loggingIn_ = false;
};

}  // namespace trevalo
