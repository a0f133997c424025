// The application's portrait main window: a navigation bar (back button,
// the top screen's title and right-hand button) over a stack of screens.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace trevalo {

class BaseViewController;

class CustomNavigationController : public QWidget {
    Q_OBJECT

  public:
    // Portrait size of the window; it does not rotate.
    static constexpr int kWidth = 390;
    static constexpr int kHeight = 844;

    // Main thread. `root` (may be null) becomes the first screen; the
    // controller owns it. The caller owns the controller.
    explicit CustomNavigationController(BaseViewController* root = nullptr,
                                        QWidget* parent = nullptr);
    ~CustomNavigationController() override;

    // Main thread. Shows `screen` on top; the controller takes ownership.
    void pushViewController(BaseViewController* screen);
    // Main thread. Removes and deletes the top screen unless it is the only
    // one; false when nothing was popped.
    bool popViewController();
    // Main thread. The top screen (owned by the controller), or null.
    BaseViewController* topViewController() const;
    // Main thread. Number of screens on the stack.
    int depth() const;

    // Main thread. The navigation bar's widgets (owned by the controller),
    // for tests and styling.
    QPushButton* backButton() const { return back_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* rightButton() const { return right_; }

  private:
    void topChanged();
    void updateNavigationBar();

    QPushButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* right_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};

}  // namespace trevalo
