// The web page of the Youku authorisation screen. It decides each
// navigation: an address without "code=" loads; the redirect that carries
// the authorisation code does not load, and the code is handed on.
#pragma once

#include <QString>
#include <QWebEnginePage>

namespace trevalo {

class YoukuAuthorizePage : public QWebEnginePage {
    Q_OBJECT

  public:
    // Main thread. The parent owns the page.
    explicit YoukuAuthorizePage(QObject* parent = nullptr);
    ~YoukuAuthorizePage() override;

    // Main thread. Set by every navigation that loads; cleared when a code
    // came and the login began.
    bool needStop() const { return needStop_; }

  signals:
    // A redirect carried `code`; it was not loaded.
    void authorizationCodeReceived(const QString& code);
    // A redirect held "code=" but no code (`address`); it was not loaded.
    void authorizationCodeMissing(const QString& address);

  protected:
    // Main thread; called by Qt WebEngine before each navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    bool needStop_ = true;
};

}  // namespace trevalo
