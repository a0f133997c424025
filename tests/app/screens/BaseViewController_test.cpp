/*
 * Tests BaseViewController's alert helpers. showCustomDialog reports its left button as 0 and its
 * right as 1 through the callback, leaves out a button with an empty title, and deletes its box
 * after an answer. showAlertView shows one OK button whose answer reaches
 * alertViewClickedButtonAtIndex as 0.
 */
#include "BaseViewController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "ScreensTestHelpers.h"

namespace trevalo {
namespace {

TEST(BaseViewController, CustomDialogReportsLeftAsZeroAndRightAsOne) {
    BaseViewController screen;
    screen.show();
    for (const auto& [text, expected] :
         {std::pair{QStringLiteral("左"), 0}, {QStringLiteral("右"), 1}}) {
        int reported = -1;
        int calls = 0;
        QMessageBox* box =
            screen.showCustomDialog(QStringLiteral("标题"), QStringLiteral("内容"),
                                    QStringLiteral("左"), QStringLiteral("右"), [&](int index) {
                                        reported = index;
                                        ++calls;
                                    });
        ASSERT_EQ(test::openAlert(&screen), box);
        ASSERT_EQ(box->buttons().size(), 2);
        QPointer<QMessageBox> watch(box);
        test::answer(box, text);
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(calls, 1);
        // Deletion of the answered box is deferred. Delivering the posted deferred-delete events
        // runs it now, and the QPointer turning null proves the box was deleted after a single
        // callback.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull());
    }
}

TEST(BaseViewController, EmptyButtonTitleLeavesTheButtonOut) {
    BaseViewController screen;
    QMessageBox* box = screen.showCustomDialog(QStringLiteral("t"), QStringLiteral("m"), QString(),
                                               QStringLiteral("好"), [](int) {});
    ASSERT_EQ(box->buttons().size(), 1);
    // Even when it is the only button, the right button keeps index 1, so the index follows the
    // button's side rather than its place in the list.
    EXPECT_EQ(BaseViewController::alertButtonIndex(box->buttons().front()), 1);
}

class RecordingScreen : public BaseViewController {
  public:
    int answered = -1;

  protected:
    // Records the index and then calls the base handler, so the base behaviour still runs and the
    // test can check both.
    void alertViewClickedButtonAtIndex(int index) override {
        answered = index;
        BaseViewController::alertViewClickedButtonAtIndex(index);
    }
};

TEST(BaseViewController, AlertViewHasOneOkButtonAnsweringTheScreen) {
    RecordingScreen screen;
    screen.show();
    screen.setEnabled(false);
    QMessageBox* box = screen.showAlertView(QStringLiteral("消息"));
    EXPECT_EQ(box->text(), QStringLiteral("消息"));
    EXPECT_TRUE(box->windowTitle().isEmpty());
    ASSERT_EQ(box->buttons().size(), 1);
    test::answer(box, QStringLiteral("OK"));
    EXPECT_EQ(screen.answered, 0);
    // The screen was disabled before the alert and is enabled again once the OK answer has been
    // handled.
    EXPECT_TRUE(screen.isEnabled());
}

}  // namespace
}  // namespace trevalo
