// The Youku authorisation page: Youku's OAuth2 page in a web view, each
// time the screen is shown. The redirect with the authorisation code is not
// loaded; the code logs Youku in, and success goes back to the account
// screen. A 50 x 50 spinner in the middle shows that something loads.
#pragma once

#include <QString>

#include "AccountScreenServices.h"
#include "BaseViewController.h"

class QWebEngineView;

namespace trevalo {

class ActivityIndicatorView;
class YoukuAuthorizePage;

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
    // becomes the top screen. Loads Youku's authorisation page.
    void viewWillAppear() override;

    // Main thread. The screen's parts (owned by it), for tests.
    QWebEngineView* webView() const { return webView_; }
    YoukuAuthorizePage* page() const { return page_; }
    ActivityIndicatorView* indicatorView() const { return indicator_; }
    // Main thread. A Youku login from a code is under way.
    bool loggingIn() const { return loggingIn_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void webViewDidStartLoad();
    void webViewDidFinishLoad(bool ok);
    void authorize(const QString& code);
    void loginAnswered(bool success, const QString& why);

    AccountScreenServices services_;
    QWebEngineView* webView_;
    YoukuAuthorizePage* page_;
    ActivityIndicatorView* indicator_;
    bool loggingIn_ = false;
};

}  // namespace trevalo
