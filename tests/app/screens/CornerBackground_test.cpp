/*
 * Checks that a CornerBackground that is shown after being hidden becomes visible, then hides
 * itself with no further call.
 */
#include "CornerBackground.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>

namespace trevalo {
namespace {

TEST(CornerBackground, ShowUnhidesThenHidesItself) {
    QWidget window;
    window.resize(200, 200);
    window.show();
    CornerBackground background(&window);
    background.resize(100, 40);
    background.hide();
    background.show();
    EXPECT_TRUE(background.isVisible());
    // A hang bound, not a timing check.
    QDeadlineTimer bound(20000);
    while (background.isVisible() && !bound.hasExpired()) QTest::qWait(50);
    // Reached when the widget hides or when the 20-second bound runs out, and only the first of
    // these passes.
    EXPECT_FALSE(background.isVisible());
}

}  // namespace
}  // namespace trevalo
