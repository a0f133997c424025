/*
 * Drives a CustomNavigationController through one push and one pop, and checks that its title
 * label, back button and right button follow the top view controller. The root's right button runs
 * the closure given to setRightButton. A pushed controller that sets no right button hides that
 * button and shows the back button. The title label also follows setTitle on the top controller
 * after the push. Popping deletes the popped controller later through deferred deletion, and a pop
 * with only the root left returns false.
 */
#include "CustomNavigationController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "BaseViewController.h"

namespace trevalo {
namespace {

TEST(CustomNavigationController, PushAndPopUpdateTitleBackAndRightButton) {
    auto* root = new BaseViewController;
    root->setTitle(QStringLiteral("Trevalo"));
    int rightPressed = 0;
    root->setRightButton(QStringLiteral("更多"), [&] { ++rightPressed; });
    CustomNavigationController nav(root);
    nav.show();
    EXPECT_EQ(nav.width(), CustomNavigationController::kWidth);
    EXPECT_EQ(nav.height(), CustomNavigationController::kHeight);
    EXPECT_EQ(nav.topViewController(), root);
    EXPECT_EQ(nav.titleLabel()->text(), QStringLiteral("Trevalo"));
    EXPECT_FALSE(nav.backButton()->isVisible());
    ASSERT_TRUE(nav.rightButton()->isVisible());
    EXPECT_EQ(nav.rightButton()->text(), QStringLiteral("更多"));
    QTest::mouseClick(nav.rightButton(), Qt::LeftButton);
    EXPECT_EQ(rightPressed, 1);

    auto* second = new BaseViewController;
    second->setTitle(QStringLiteral("视频质量"));
    // QPointer goes null once the controller is destroyed, which lets the test see the deletion
    // after the back button pops it.
    QPointer<BaseViewController> watch(second);
    nav.pushViewController(second);
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.topViewController(), second);
    EXPECT_EQ(second->navigationController(), &nav);
    EXPECT_EQ(nav.titleLabel()->text(), QStringLiteral("视频质量"));
    EXPECT_TRUE(nav.backButton()->isVisible());
    EXPECT_FALSE(nav.rightButton()->isVisible());
    second->setTitle(QStringLiteral("新标题"));
    EXPECT_EQ(nav.titleLabel()->text(), QStringLiteral("新标题"));

    QTest::mouseClick(nav.backButton(), Qt::LeftButton);
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(nav.topViewController(), root);
    EXPECT_EQ(nav.titleLabel()->text(), QStringLiteral("Trevalo"));
    EXPECT_FALSE(nav.backButton()->isVisible());
    EXPECT_TRUE(nav.rightButton()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());

    EXPECT_FALSE(nav.popViewController());
    EXPECT_EQ(nav.topViewController(), root);
}

}  // namespace
}  // namespace trevalo
