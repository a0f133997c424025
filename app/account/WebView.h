// A web view from the web module, which brings Qt WebEngine. The module is
// loaded the first time a view is made, so that a program that opens no web
// page (a recording from the command line) does not map Qt WebEngine.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace trevalo {

class WebView {
  public:
    virtual ~WebView() = default;

    // Main thread. The view's widget, a child of the parent it was made
    // with; the view lives as long as the widget.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QString title() const = 0;

    // Main thread. Each navigation asks acceptNavigation first (false: the
    // address is not loaded); loadStarted and loadFinished follow the loads.
    std::function<bool(const QUrl&)> acceptNavigation;
    std::function<void()> loadStarted;
    std::function<void(bool ok)> loadFinished;
};

// Main thread. A web view as a child of `parent`; nullptr, and *error says
// why, when the web module cannot be loaded.
WebView* makeWebView(QWidget* parent, QString* error);

}  // namespace trevalo
