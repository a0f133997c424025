/*
 * Keeps screens in a QStackedWidget under a bar, and the stack's last widget is the top screen.
 * Push and pop move the navigationItemChanged connection to the new top screen, call its
 * viewWillAppear and refresh the bar. The bar's back button shows only when there is more than one
 * screen. Its right button forwards to the top screen's triggerRightButton.
 */
#include "CustomNavigationController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "BaseViewController.h"

namespace trevalo {

CustomNavigationController::CustomNavigationController(BaseViewController* root, QWidget* parent)
    : QWidget(parent) {
    setFixedSize(kWidth, kHeight);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    auto* barLayout = new QHBoxLayout(bar);
    back_ = new QPushButton(QStringLiteral("返回"), bar);
    title_ = new QLabel(bar);
    title_->setAlignment(Qt::AlignCenter);
    right_ = new QPushButton(bar);
    barLayout->addWidget(back_);
    barLayout->addWidget(title_, 1);
    barLayout->addWidget(right_);

    stack_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(stack_, 1);

    connect(back_, &QPushButton::clicked, this, [this] { popViewController(); });
    connect(right_, &QPushButton::clicked, this, [this] {
        if (BaseViewController* top = topViewController()) top->triggerRightButton();
    });

    // Without a root the bar is still refreshed, so the back and right buttons start hidden.
    if (root != nullptr)
        pushViewController(root);
    else
        updateNavigationBar();
}

CustomNavigationController::~CustomNavigationController() = default;

void CustomNavigationController::pushViewController(BaseViewController* screen) {
    if (screen == nullptr) return;
    // Only the top screen stays connected, so a title change on a lower screen cannot alter the
    // bar.
    if (BaseViewController* old = topViewController()) disconnect(old, nullptr, this, nullptr);
    // Setting navigation_ is what lets the screen and its children find this controller through
    // navigationController().
    screen->navigation_ = this;
    stack_->addWidget(screen);
    stack_->setCurrentWidget(screen);
    topChanged();
}

bool CustomNavigationController::popViewController() {
    // The root is never popped: with one screen, or none, the call changes nothing and returns
    // false.
    if (stack_->count() <= 1) return false;
    auto* top = topViewController();
    disconnect(top, nullptr, this, nullptr);
    stack_->removeWidget(top);
    top->navigation_ = nullptr;
    top->hide();
    // Deletion is deferred to the event loop, so a pop started from inside the top screen's own
    // code returns before that screen is freed.
    top->deleteLater();
    stack_->setCurrentIndex(stack_->count() - 1);
    topChanged();
    return true;
}

BaseViewController* CustomNavigationController::topViewController() const {
    if (stack_->count() == 0) return nullptr;
    // The static_cast relies on pushViewController being the only code that adds widgets to
    // stack_.
    return static_cast<BaseViewController*>(stack_->widget(stack_->count() - 1));
}

int CustomNavigationController::depth() const {
    return stack_->count();
}

void CustomNavigationController::topChanged() {
    BaseViewController* top = topViewController();
    if (top != nullptr) {
        connect(top, &BaseViewController::navigationItemChanged, this,
                &CustomNavigationController::updateNavigationBar);
        top->viewWillAppear();
    }
    updateNavigationBar();
}

void CustomNavigationController::updateNavigationBar() {
    BaseViewController* top = topViewController();
    back_->setVisible(stack_->count() > 1);
    title_->setText(top != nullptr ? top->title() : QString());
    const QString right = top != nullptr ? top->rightButtonText() : QString();
    right_->setText(right);
    right_->setVisible(!right.isEmpty());
}

}  // namespace trevalo
