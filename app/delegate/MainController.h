// The main tab screen: the record panel, the video list and the about
// screen as the tabs "Trevalo", "视频管理" and "关于", and the right-hand
// navigation button "更多".
#pragma once

#include <functional>

#include "BaseViewController.h"

class QTabWidget;

namespace trevalo {

class MainController : public BaseViewController {
    Q_OBJECT

  public:
    // Makes the "更多" screen; the navigation controller takes it.
    using ScreenFactory = std::function<BaseViewController*()>;

    // Main thread. The controller owns the three tab screens; `makeMore`
    // builds the screen the "更多" button pushes. The parent or navigation
    // controller owns the controller.
    MainController(BaseViewController* record, BaseViewController* list, BaseViewController* about,
                   ScreenFactory makeMore, QWidget* parent = nullptr);

    // Main thread. Shows the selected tab's title and tells its screen it
    // is about to appear.
    void viewWillAppear() override;

    // Main thread. The tabs (owned by the controller) and the selected
    // screen (owned by the tabs).
    QTabWidget* tabBarController() const { return tabs_; }
    BaseViewController* selectedViewController() const;

  private:
    void selectedTabChanged();

    QTabWidget* tabs_ = nullptr;
};

}  // namespace trevalo
