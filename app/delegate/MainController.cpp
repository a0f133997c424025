/*
 * Builds a bottom tab bar over three screens and keeps the navigation title equal to the selected
 * tab's text. Each tab change, and each time this controller is about to appear, passes
 * viewWillAppear on to the selected screen. Tab screens therefore hear of it both on tab switches
 * and on returns from pushed screens.
 */
#include "MainController.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CustomNavigationController.h"
#include "TabImages.h"

namespace trevalo {

MainController::MainController(BaseViewController* record, BaseViewController* list,
                               BaseViewController* about, ScreenFactory makeMore, QWidget* parent)
    : BaseViewController(parent), tabs_(new QTabWidget(this)) {
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setExpanding(true);
    tabs_->setIconSize(QSize(24, 24));
    tabs_->addTab(record, TabImages::icon(QStringLiteral("video_tap")), QStringLiteral("Trevalo"));
    tabs_->addTab(list, TabImages::icon(QStringLiteral("list_tap")), QStringLiteral("视频管理"));
    tabs_->addTab(about, TabImages::icon(QStringLiteral("team_tap")), QStringLiteral("关于"));
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab:selected { color: %1; }")
                             .arg(TabImages::selectedColor().name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);

    // Set once for tab 0 here; selectedTabChanged keeps it in step afterwards.
    setTitle(tabs_->tabText(0));
    setRightButton(QStringLiteral("更多"), [this, makeMore = std::move(makeMore)] {
        // Nothing is pushed while the controller has no navigation controller or makeMore is
        // empty.
        if (navigationController() && makeMore)
            navigationController()->pushViewController(makeMore());
    });
    connect(tabs_, &QTabWidget::currentChanged, this, &MainController::selectedTabChanged);
}

BaseViewController* MainController::selectedViewController() const {
    // Every tab added is a BaseViewController, so the cast holds; with no current tab it returns
    // null.
    return static_cast<BaseViewController*>(tabs_->currentWidget());
}

void MainController::viewWillAppear() {
    selectedTabChanged();
}

void MainController::selectedTabChanged() {
    setTitle(tabs_->tabText(tabs_->currentIndex()));
    if (BaseViewController* screen = selectedViewController()) screen->viewWillAppear();
}

}  // namespace trevalo
