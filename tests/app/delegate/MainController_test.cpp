/*
 * Tests the main screen's three tabs inside the navigation window, and the tab icons. The fixture
 * hands MainController three counting screens and a factory whose screen the more button pushes,
 * then wraps it in a shown CustomNavigationController. Tabs are clicked on the tab bar at each
 * tab's centre. Each selection must set the window title and add exactly one appearance to the
 * chosen screen.
 */
#include "MainController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "CustomNavigationController.h"
#include "PanelFakes.h"
#include "TabImages.h"

namespace trevalo {
namespace {

using test::settle;

// A screen that counts how often it was about to appear.
class ProbeScreen : public BaseViewController {
  public:
    // Counts every call, so tests compare counts before and after an action rather than absolute
    // values.
    void viewWillAppear() override { ++appearances; }
    int appearances = 0;
};

class MainControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory keeps what it builds in more, so the test can check that exactly that screen
        // ends up on top.
        main = new MainController(record, list, about, [this] {
            more = new ProbeScreen;
            more->setTitle(QStringLiteral("更多"));
            return more;
        });
        window = std::make_unique<CustomNavigationController>(main);
        window->show();
        settle();
    }

    ProbeScreen* record = new ProbeScreen;
    ProbeScreen* list = new ProbeScreen;
    ProbeScreen* about = new ProbeScreen;
    ProbeScreen* more = nullptr;
    MainController* main = nullptr;
    std::unique_ptr<CustomNavigationController> window;
};

TEST_F(MainControllerTest, ThreeTabsAndTheTitleFollowsTheSelection) {
    QTabWidget* tabs = main->tabBarController();
    ASSERT_EQ(tabs->count(), 3);
    const QString titles[] = {"Trevalo", "视频管理", "关于"};
    ProbeScreen* screens[] = {record, list, about};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tabs->tabText(i), titles[i]);
        EXPECT_EQ(tabs->widget(i), screens[i]);
    }
    EXPECT_EQ(window->titleLabel()->text(), titles[0]);
    // Showing the window makes the first tab appear once before any click.
    EXPECT_EQ(record->appearances, 1);

    // The order 1, 2, 0, 1 returns to tab 0 after leaving it, and each click comes from another
    // tab, so every click is a real change of selection.
    for (const int i : {1, 2, 0, 1}) {
        const int before = screens[i]->appearances;
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
        settle();
        EXPECT_EQ(main->selectedViewController(), screens[i]);
        EXPECT_EQ(window->titleLabel()->text(), titles[i]);
        EXPECT_EQ(screens[i]->appearances, before + 1) << i;
    }
}

TEST_F(MainControllerTest, MoreButtonPushesTheMoreScreenAndBackShowsTheTab) {
    main->tabBarController()->setCurrentIndex(1);
    settle();
    const int listAppearances = list->appearances;
    // The window's right button pushes the more screen, taking the stack from depth 1 to 2 with
    // its title shown.
    QTest::mouseClick(window->rightButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(window->depth(), 2);
    EXPECT_EQ(window->topViewController(), more);
    EXPECT_EQ(window->titleLabel()->text(), QStringLiteral("更多"));

    QTest::mouseClick(window->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(window->depth(), 1);
    EXPECT_EQ(window->titleLabel()->text(), QStringLiteral("视频管理"));
    // Going back makes the list tab appear again, once.
    EXPECT_EQ(list->appearances, listAppearances + 1);
}

TEST(TabImages, SelectedImagesAreDrawnInTheSelectedColour) {
    EXPECT_EQ(TabImages::selectedColor().rgb(), qRgb(0, 176, 79));
    for (const char* name : {"video_tap", "list_tap", "team_tap"}) {
        const QIcon icon = TabImages::icon(QString::fromLatin1(name));
        ASSERT_FALSE(icon.isNull()) << name;
        // For each icon, the On state at 48×48 gives the selected look and the Off state the
        // normal look.
        const QImage on = icon.pixmap(48, 48, QIcon::Normal, QIcon::On).toImage();
        const QImage off = icon.pixmap(48, 48, QIcon::Normal, QIcon::Off).toImage();
        int selected = 0;
        int grey = 0;
        for (int y = 0; y < on.height(); ++y) {
            for (int x = 0; x < on.width(); ++x) {
                if (on.pixel(x, y) == TabImages::selectedColor().rgb()) ++selected;
                if (off.pixel(x, y) == QColor(0x8e, 0x8e, 0x93).rgb()) ++grey;
            }
        }
        // More than 100 pixels are exactly the selected colour, and the Off image has just as many
        // in the grey 0x8e,0x8e,0x93: the same shape drawn in two colours.
        EXPECT_GT(selected, 100) << name;
        EXPECT_EQ(grey, selected) << name;
    }
    // An unknown name gives a null icon rather than a placeholder.
    EXPECT_TRUE(TabImages::icon(QStringLiteral("other")).isNull());
}

}  // namespace
}  // namespace trevalo
