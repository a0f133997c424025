// Base of the application's screens: a title, an optional right-hand
// navigation button and the two alert operations. Alerts are non-modal for
// the event loop (QMessageBox::open), children of the screen, and report
// the left/cancel button as index 0 and the right button as index 1. Only a
// button answers an alert: Escape and the window's close button close it
// unanswered.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QMessageBox;

namespace trevalo {

class CustomNavigationController;

class BaseViewController : public QWidget {
    Q_OBJECT

  public:
    using ButtonHandler = std::function<void(int index)>;

    // Main thread. The parent (or the navigation controller it is pushed
    // onto) owns the screen.
    explicit BaseViewController(QWidget* parent = nullptr);
    ~BaseViewController() override;

    // Main thread. The title shown in the navigation bar.
    QString title() const { return title_; }
    void setTitle(const QString& title);

    // Main thread. The right-hand navigation button: empty text means none.
    QString rightButtonText() const { return rightButtonText_; }
    void setRightButton(const QString& text, std::function<void()> action);
    // Main thread; called by the navigation bar when its right button is
    // pressed. Runs the action given to setRightButton, if any.
    void triggerRightButton();

    // Main thread. The navigation controller the screen, or the screen that
    // holds it (a tab of the main screen), was pushed onto (not owned; null
    // when neither was pushed).
    CustomNavigationController* navigationController() const;

    // Main thread; called by the navigation controller each time the screen
    // becomes the top screen. Default: nothing.
    virtual void viewWillAppear();

    // Main thread. An alert without title with the message and one button
    // "OK" (index 0); the answer goes to alertViewClickedButtonAtIndex. The
    // screen owns the returned box; it deletes itself once answered.
    QMessageBox* showAlertView(const QString& message);

    // Main thread. An alert with the title and message whose cancel button
    // is `leftButton` (index 0) and whose other button is `rightButton`
    // (index 1); an empty title leaves that button out. The answer goes to
    // `onButton`, or to alertViewClickedButtonAtIndex when none is given.
    // The screen owns the returned box; it deletes itself once answered.
    QMessageBox* showCustomDialog(const QString& title, const QString& mainContent,
                                  const QString& leftButton, const QString& rightButton,
                                  ButtonHandler onButton = {});

    // The button index an alert of these screens gave `button` (0 or 1), or
    // -1 for another button. Any thread; nothing is owned.
    static int alertButtonIndex(const QObject* button);

    // Main thread. Escape and the window's close button leave `box` (an
    // alert of these screens) open: only a button closes it. Nothing is owned.
    static void keepAlertOpen(QMessageBox* box);

  signals:
    // The title or the right-hand button changed.
    void navigationItemChanged();

  protected:
    // Main thread; the default answer to an alert: the screen accepts input
    // again. Subclasses replace it.
    virtual void alertViewClickedButtonAtIndex(int index);
    // Main thread; an alert answering the screen (no handler given) closed
    // without an answer (Escape, the window's close button): no button's
    // action runs, the screen accepts input again.
    virtual void alertViewCancel();

  private:
    friend class CustomNavigationController;

    QMessageBox* openAlert(QMessageBox* box, ButtonHandler onButton);

    QString title_;
    QString rightButtonText_;
    std::function<void()> rightButtonAction_;
    CustomNavigationController* navigation_ = nullptr;
};

}  // namespace trevalo
