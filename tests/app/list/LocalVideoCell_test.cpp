/*
 * Checks LocalVideoCell, the 75-pixel list row for one LocalVideo. durationText formats a length
 * given in seconds. setDataForView fills the name, the length and the thumbnail key from the
 * record. The play and more buttons report the row's video to a LocalVideoCellAction delegate, and
 * do nothing when no delegate is set.
 */
#include "LocalVideoCell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <vector>

#include "ElidedLabel.h"
#include "ImageCache.h"
#include "LazyImageView.h"
#include "ListTestHelpers.h"
#include "LocalVideoCellAction.h"

namespace trevalo {
namespace {

struct DurationCase {
    float seconds;
    const char* text;
};

class DurationText : public ::testing::TestWithParam<DurationCase> {};

// Fractions are dropped before formatting: 7384.5 s becomes 7384 s, which is 2 hours (7200 s), 3
// minutes (180 s) and 4 seconds.
TEST_P(DurationText, TruncatesToWholeSecondsAndFormats) {
    EXPECT_EQ(LocalVideoCell::durationText(GetParam().seconds).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DurationText,
    ::testing::Values(DurationCase{0.0f, "0秒"}, DurationCase{0.99f, "0秒"},
                      DurationCase{59.9f, "59秒"}, DurationCase{60.0f, "1分0秒"},
                      DurationCase{61.0f, "1分1秒"}, DurationCase{3599.9f, "59分59秒"},
                      DurationCase{3600.0f, "1小时0分0秒"}, DurationCase{7384.5f, "2小时3分4秒"}));

// Records each video the cell reports, in order, so the test can count the calls.
struct RecordingDelegate : LocalVideoCellAction {
    void toPlayAction(const std::shared_ptr<LocalVideo>& video) override {
        played.push_back(video);
    }
    void toShowMenuAction(const std::shared_ptr<LocalVideo>& video) override {
        menus.push_back(video);
    }
    std::vector<std::shared_ptr<LocalVideo>> played;
    std::vector<std::shared_ptr<LocalVideo>> menus;
};

TEST(LocalVideoCell, ShowsRecordAndForwardsButtonsToDelegate) {
    test::TempDir dir;
    ImageCache cache;
    auto video = std::make_shared<LocalVideo>();
    video->setName("clip 1.mp4");
    video->setFilePath((dir / "clip 1.mp4").string());  // no file: the placeholder stays
    video->setDuration(125.7f);
    {
        LocalVideoCell cell(cache);
        cell.resize(390, LocalVideoCell::kHeight);
        cell.show();
        EXPECT_EQ(cell.height(), 75);
        EXPECT_EQ(cell.objectName(), QStringLiteral("LocalCell"));

        // Without a delegate the buttons do nothing.
        QTest::mouseClick(cell.playButton(), Qt::LeftButton);
        QTest::mouseClick(cell.moreButton(), Qt::LeftButton);

        cell.setDataForView(video);
        EXPECT_EQ(cell.video(), video);
        EXPECT_EQ(cell.thumbnailView()->imageKey(), video->filePath());
        // No file exists at the path, so the extraction fails and the placeholder stays.
        EXPECT_TRUE(cell.thumbnailView()->showsPlaceholder());
        EXPECT_EQ(cell.nameLabel()->text(), QStringLiteral("clip 1.mp4"));
        EXPECT_EQ(cell.lengthLabel()->text(), QStringLiteral("2分5秒"));

        RecordingDelegate delegate;
        cell.setDelegate(&delegate);
        QTest::mouseClick(cell.playButton(), Qt::LeftButton);
        QTest::mouseClick(cell.moreButton(), Qt::LeftButton);
        QTest::mouseClick(cell.moreButton(), Qt::LeftButton);
        EXPECT_EQ(delegate.played, (std::vector{video}));
        EXPECT_EQ(delegate.menus, (std::vector{video, video}));
        // The delegate is declared after the cell in this block, so it is destroyed first;
        // clearing it here keeps the cell from holding a pointer to a dead object.
        cell.setDelegate(nullptr);

        // A name too long for the row keeps its text and is painted shortened
        // in the middle, the extension still visible.
        const std::string longName = std::string(80, 'n') + ".mp4";
        video->setName(longName);
        cell.setDataForView(video);
        EXPECT_EQ(cell.nameLabel()->text().toStdString(), longName);
        const QString painted = cell.nameLabel()->shownText();
        EXPECT_TRUE(painted.contains(QChar(0x2026))) << painted.toStdString();
        EXPECT_TRUE(painted.endsWith(QStringLiteral(".mp4"))) << painted.toStdString();
        // The long name does not widen the row.
        EXPECT_EQ(cell.width(), 390);
    }
    // The cell's extraction may still be running; the wait lets it end before cache is destroyed.
    EXPECT_TRUE(test::waitForExtractions());
}

}  // namespace
}  // namespace trevalo
