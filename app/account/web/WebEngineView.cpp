// The web module: a web view on Qt WebEngine behind WebView.
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "WebView.h"

namespace trevalo {
namespace {

class EngineView final : public QObject, public WebView {
  public:
    // The view is a child of `parent`; this object a child of the view.
    explicit EngineView(QWidget* parent);

    QWidget* widget() override { return view_; }
    void load(const QUrl& url) override { view_->page()->load(url); }
    QString title() const override { return view_->title(); }

  private:
    QWebEngineView* view_;
};

class Page final : public QWebEnginePage {
  public:
    Page(EngineView* owner, QObject* parent) : QWebEnginePage(parent), owner_(owner) {}

  protected:
    // Main thread; called by Qt WebEngine before each navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return !owner_ || !owner_->acceptNavigation || owner_->acceptNavigation(url);
    }

  private:
    QPointer<EngineView> owner_;
};

EngineView::EngineView(QWidget* parent) : view_(new QWebEngineView(parent)) {
    setParent(view_);
    auto* page = new Page(this, view_);
    view_->setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        if (loadStarted) loadStarted();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (loadFinished) loadFinished(ok);
    });
}

}  // namespace
}  // namespace trevalo

// nullptr when the view cannot be made.
extern "C" Q_DECL_EXPORT trevalo::WebView* trevalo_make_web_view(QWidget* parent) noexcept {
    try {
        return new trevalo::EngineView(parent);
    } catch (...) {
        return nullptr;
    }
}
