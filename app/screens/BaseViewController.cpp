#include "BaseViewController.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace trevalo {

namespace {
constexpr const char* kIndexProperty = "trevaloAlertIndex";
}

BaseViewController::BaseViewController(QWidget* parent) : QWidget(parent) {}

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
    auto* box = new QMessageBox(this);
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
    auto* box = new QMessageBox(this);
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
    return v.isValid() ? v.toInt() : -1;
}

QMessageBox* BaseViewController::openAlert(QMessageBox* box, ButtonHandler onButton) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, onButton = std::move(onButton)](QAbstractButton* button) {
                const int index = alertButtonIndex(button);
                if (onButton)
                    onButton(index);
                else
                    alertViewClickedButtonAtIndex(index);
            });
    box->open();
    return box;
}

void BaseViewController::alertViewClickedButtonAtIndex(int) {
    setEnabled(true);
}

}  // namespace trevalo
