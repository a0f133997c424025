/*
 * Tests the quality list screen and its VideoQualityList model over a temporary settings file. The
 * stored video_level decides the one checked row, and tapping another row stores its index and
 * moves the check. Tapping the checked row, or selecting an index outside 0 to 2, stores nothing.
 * Taps leave no row selected.
 */
#include "VideoQualityController.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

#include "SettingsStore.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

// Collects the rows' check states in order, so a whole list compares in one expectation.
std::vector<Qt::CheckState> checks(QListWidget* table) {
    std::vector<Qt::CheckState> out;
    for (int i = 0; i < table->count(); ++i) out.push_back(table->item(i)->checkState());
    return out;
}

// Clicks the centre of the row's rectangle on the viewport, which receives the list's mouse
// events, as a user tap would.
void tap(QListWidget* table, int row) {
    const QRect r = table->visualItemRect(table->item(row));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
}

TEST(VideoQualityController, ChecksStoredLevelAndStoresTappedRow) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    settings.setInteger(2, "video_level");
    VideoQualityController screen(settings);
    screen.resize(390, 600);
    screen.show();
    QListWidget* table = screen.table();
    EXPECT_EQ(screen.title(), QStringLiteral("视频质量"));
    ASSERT_EQ(table->count(), 3);
    EXPECT_EQ(table->item(0)->text(), QStringLiteral("低(体积小)"));
    EXPECT_EQ(table->item(1)->text(), QStringLiteral("中"));
    EXPECT_EQ(table->item(2)->text(), QStringLiteral("高(超清)"));
    // Stored level 2 checks only the third row.
    EXPECT_EQ(checks(table), (std::vector{Qt::Unchecked, Qt::Unchecked, Qt::Checked}));

    for (int row : {0, 1, 2}) {
        tap(table, row);
        EXPECT_EQ(settings.integerForKey("video_level"), row);
        std::vector<Qt::CheckState> expected(3, Qt::Unchecked);
        expected[row] = Qt::Checked;
        EXPECT_EQ(checks(table), expected);
        EXPECT_TRUE(table->selectedItems().isEmpty());
    }
}

TEST(VideoQualityController, TappingTheCheckedRowChangesNothing) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    VideoQualityController screen(settings);
    screen.resize(390, 600);
    screen.show();
    // With no stored key, the first row is checked.
    EXPECT_EQ(screen.table()->item(0)->checkState(), Qt::Checked);
    EXPECT_FALSE(settings.hasKey("video_level"));
    tap(screen.table(), 0);
    EXPECT_FALSE(settings.hasKey("video_level"));
    EXPECT_EQ(screen.table()->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(screen.table()->selectedItems().isEmpty());
}

TEST(VideoQualityList, SelectsOnlyOtherRowsInRange) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    settings.setInteger(1, "video_level");
    VideoQualityList list(settings);
    EXPECT_EQ(list.checkedRow(), 1);
    // select refuses the checked row and the out-of-range indices -1 and 3, and the setting keeps
    // 1.
    EXPECT_FALSE(list.select(1));
    EXPECT_FALSE(list.select(3));
    EXPECT_FALSE(list.select(-1));
    EXPECT_EQ(settings.integerForKey("video_level"), 1);
    EXPECT_TRUE(list.select(2));
    EXPECT_EQ(list.checkedRow(), 2);
    EXPECT_EQ(settings.integerForKey("video_level"), 2);
}

}  // namespace
}  // namespace trevalo
