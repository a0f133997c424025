// The about screen: the version and three actions (web site, support
// e-mail, telephone call after a confirmation alert).
#pragma once

#include "BaseViewController.h"
#include "UrlOpener.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace trevalo {

class AboutViewController : public BaseViewController {
    Q_OBJECT

  public:
    // Main thread. `opener` opens the web site, mailto: and tel: URLs. The
    // parent or navigation controller owns the screen.
    explicit AboutViewController(UrlOpener opener = systemUrlOpener(), QWidget* parent = nullptr);

    // Main thread. Opens the maker's web site.
    void openWebSite();
    // Main thread. Writes an e-mail to the support address (mailto:).
    void writeEmail();
    // Main thread. Shows the "联系我们" alert; only its button 1 dials. The
    // screen owns the returned box.
    QMessageBox* call();

    // Main thread. The widgets (owned by the screen), for tests.
    QLabel* versionLabel() const { return version_; }
    QPushButton* callButton() const { return call_; }

  private:
    UrlOpener opener_;
    QLabel* version_ = nullptr;
    QPushButton* call_ = nullptr;
};

}  // namespace trevalo
