/*
 * Exercises the more-info screen against a settings file in a temporary folder. It covers the
 * three table rows, the store page opened from the first row, and the quality row, which pushes a
 * VideoQualityController and shows the new level after popping back. It also covers the auto-save
 * switch and the capture source choice. Each test builds its own SettingsStore, so stored values
 * carry between controllers only within one test.
 */
#include "MoreInfoController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>

#include "CustomNavigationController.h"
#include "MakerAddresses.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "VideoQualityController.h"

namespace trevalo {
namespace {

TEST(MoreInfoController, QualityRowPushesQualityScreenAndShowsNewLevelOnReturn) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    settings.setInteger(1, "video_level");
    std::vector<QUrl> opened;
    // Opened URLs are collected instead of launched, so the first row's target can be compared.
    auto* more = new MoreInfoController(settings, [&](const QUrl& u) { opened.push_back(u); });
    CustomNavigationController nav(more);
    nav.show();
    EXPECT_EQ(more->title(), QStringLiteral("更多"));
    QTreeWidget* table = more->table();
    ASSERT_EQ(table->topLevelItemCount(), 3);
    EXPECT_EQ(table->topLevelItem(0)->text(0),
              QStringLiteral("下载\"KovraTV\"客户端，观看精彩视频!"));
    EXPECT_EQ(table->topLevelItem(1)->text(0), QStringLiteral("视频质量"));
    // Stored level 1 gives a detail that starts with the text qualityDetailText(1) returns.
    EXPECT_TRUE(table->topLevelItem(1)->text(1).startsWith(QStringLiteral("中")));
    EXPECT_EQ(table->topLevelItem(2)->text(0), QStringLiteral("版本号"));
    EXPECT_EQ(table->topLevelItem(2)->text(1), QStringLiteral("1.2.3"));

    more->selectRow(0, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(maker::kViewerStorePage)));

    more->selectRow(1, 0);
    auto* quality = qobject_cast<VideoQualityController*>(nav.topViewController());
    ASSERT_NE(quality, nullptr);
    // Selecting row 2 on the quality screen stores level 2, and the more screen must refresh its
    // detail after the pop.
    quality->selectRow(2);
    ASSERT_TRUE(nav.popViewController());
    EXPECT_TRUE(more->table()->topLevelItem(1)->text(1).startsWith(QStringLiteral("高")));
}

TEST(MoreInfoController, SwitchStoresAutoSave) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    MoreInfoController more(settings, [](const QUrl&) {});
    EXPECT_FALSE(more.autoSaveSwitch()->isChecked());
    more.autoSaveSwitch()->click();
    EXPECT_TRUE(settings.boolForKey("auto_save_to_library"));
    more.autoSaveSwitch()->click();
    EXPECT_FALSE(settings.boolForKey("auto_save_to_library"));
}

// The picture's source: stored as the recorder reads it, shown again by a
// new screen; an unknown stored word shows "自动".
TEST(MoreInfoController, SourceChoiceIsStored) {
    test::TempDir dir;
    SettingsStore settings(dir / "settings.ini");
    {
        MoreInfoController more(settings, [](const QUrl&) {});
        EXPECT_EQ(more.backendChoice()->currentText(), QStringLiteral("自动"));
        EXPECT_EQ(more.backendChoice()->count(), 4);
        // Index 3 stores "wlr" and index 2 stores "portal": the setting keeps these words, not the
        // shown text.
        more.backendChoice()->setCurrentIndex(3);
        EXPECT_EQ(settings.stringForKey("capture_backend"), "wlr");
        more.backendChoice()->setCurrentIndex(2);
        EXPECT_EQ(settings.stringForKey("capture_backend"), "portal");
    }
    MoreInfoController again(settings, [](const QUrl&) {});
    EXPECT_EQ(again.backendChoice()->currentData().toString(), QStringLiteral("portal"));
    // A stored word that matches no entry falls back to the automatic entry.
    settings.setString("wayland", "capture_backend");
    MoreInfoController unknown(settings, [](const QUrl&) {});
    EXPECT_EQ(unknown.backendChoice()->currentText(), QStringLiteral("自动"));
}

TEST(MoreInfoController, QualityDetailTexts) {
    EXPECT_EQ(MoreInfoController::qualityDetailText(0), QStringLiteral("低"));
    EXPECT_EQ(MoreInfoController::qualityDetailText(1), QStringLiteral("中"));
    EXPECT_EQ(MoreInfoController::qualityDetailText(2), QStringLiteral("高"));
    // A level outside 0 to 2 gives an empty text rather than a default.
    EXPECT_TRUE(MoreInfoController::qualityDetailText(3).isEmpty());
}

}  // namespace
}  // namespace trevalo
