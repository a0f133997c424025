/*
 * Implements the navigation item and the alerts that all screens share. setTitle and
 * setRightButton store their values and emit navigationItemChanged for the navigation bar.
 * navigationController walks up the parent widgets to the nearest screen whose navigation_ a
 * controller has set. Alerts are AlertBox instances, and each button carries its index in a
 * dynamic property. openAlert makes the box delete itself on close and sends the answer either to
 * the given handler or to the screen's virtual alert methods.
 */
#include "BaseViewController.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace trevalo {

namespace {
// Dynamic property names: the first holds the index stored on each alert button, the second the
// flag that keepAlertOpen sets on the box.
constexpr const char* kIndexProperty = "trevaloAlertIndex";
constexpr const char* kKeepOpenProperty = "trevaloAlertKeepsOpen";

// An alert whose only answers are its buttons. Escape and the window's close
// button close it unanswered (QMessageBox would press its cancel button), or
// leave it open when it must be answered.
class AlertBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Cancel)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        // Accepting the event stops Escape from reaching the parent; while the keep-open flag is
        // set, Escape does nothing at all.
        event->accept();
        if (!keepsOpen()) reject();
    }

    void closeEvent(QCloseEvent* event) override {
        // A button's answer closes the box without a close event.
        if (keepsOpen()) {
            event->ignore();
            return;
        }
        // No button is clicked here, so for an alert without a handler the rejected connection in
        // openAlert calls alertViewCancel.
        QDialog::closeEvent(event);  // rejects; records no button
    }

  private:
    bool keepsOpen() const { return property(kKeepOpenProperty).toBool(); }
};

}  // namespace

BaseViewController::BaseViewController(QWidget* parent) : QWidget(parent) {}

CustomNavigationController* BaseViewController::navigationController() const {
    // The walk starts at the screen itself, so a pushed screen finds its own controller, and a tab
    // inside a pushed screen finds the controller of the screen that holds it.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        const auto* screen = qobject_cast<const BaseViewController*>(w);
        if (screen && screen->navigation_) return screen->navigation_;
    }
    return nullptr;
}

BaseViewController::~BaseViewController() = default;

void BaseViewController::setTitle(const QString& title) {
    title_ = title;
    emit navigationItemChanged();
}

void BaseViewController::setRightButton(const QString& text, std::function<void()> action) {
    rightButtonText_ = text;
    rightButtonAction_ = std::move(action);
    emit navigationItemChanged();
}

void BaseViewController::triggerRightButton() {
    if (rightButtonAction_) rightButtonAction_();
}

void BaseViewController::viewWillAppear() {}

QMessageBox* BaseViewController::showAlertView(const QString& message) {
    auto* box = new AlertBox(this);
    box->setWindowTitle(QString());
    box->setText(message);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ok->setProperty(kIndexProperty, 0);
    return openAlert(box, {});
}

QMessageBox* BaseViewController::showCustomDialog(const QString& title, const QString& mainContent,
                                                  const QString& leftButton,
                                                  const QString& rightButton,
                                                  ButtonHandler onButton) {
    auto* box = new AlertBox(this);
    box->setWindowTitle(title);
    if (title.isEmpty()) {
        box->setText(mainContent);
    } else {
        box->setText(title);
        box->setInformativeText(mainContent);
    }
    if (!leftButton.isEmpty()) {
        QPushButton* left = box->addButton(leftButton, QMessageBox::RejectRole);
        left->setProperty(kIndexProperty, 0);
    }
    if (!rightButton.isEmpty()) {
        QPushButton* right = box->addButton(rightButton, QMessageBox::AcceptRole);
        right->setProperty(kIndexProperty, 1);
    }
    return openAlert(box, std::move(onButton));
}

int BaseViewController::alertButtonIndex(const QObject* button) {
    if (button == nullptr) return -1;
    const QVariant v = button->property(kIndexProperty);
    // A button without the property, such as one added by other code, maps to -1.
    return v.isValid() ? v.toInt() : -1;
}

void BaseViewController::keepAlertOpen(QMessageBox* box) {
    if (box != nullptr) box->setProperty(kKeepOpenProperty, true);
}

QMessageBox* BaseViewController::openAlert(QMessageBox* box, ButtonHandler onButton) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closed without an answer: no button's action runs; an alert of the
    // screen itself lets the screen know.
    if (!onButton) {
        // Only a rejection with no clicked button counts as a cancel; a button's answer goes
        // through the buttonClicked connection below instead.
        connect(box, &QMessageBox::rejected, this, [this, box] {
            if (box->clickedButton() == nullptr) alertViewCancel();
        });
    }
    connect(box, &QMessageBox::buttonClicked, this,
            [this, onButton = std::move(onButton)](QAbstractButton* button) {
                // The index is 0 or 1 for the alert's own buttons and -1 for any other button.
                const int index = alertButtonIndex(button);
                if (onButton)
                    onButton(index);
                else
                    alertViewClickedButtonAtIndex(index);
            });
    // open() returns at once. The answer arrives later through the connections above, so no answer
    // is known when this function returns.
    box->open();
    return box;
}

void BaseViewController::alertViewClickedButtonAtIndex(int) {
    // Re-enables the screen, so a screen disabled while an alert is up takes input again after any
    // answer.
    setEnabled(true);
}

void BaseViewController::alertViewCancel() {
    setEnabled(true);
}

}  // namespace trevalo
