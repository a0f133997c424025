// The row menu's actions on real files: delete with its confirmation,
// rename, save to the videos folder, and the hand-over to the editor and to
// publishing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ActionSheet.h"
#include "CustomNavigationController.h"
#include "ImageCache.h"
#include "ListTestHelpers.h"
#include "LocalVideoCell.h"
#include "LocalVideoList.h"
#include "MovieLibrary.h"
#include "RenameViewController.h"
#include "ScreensTestHelpers.h"
#include "ToastView.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// Builds a library over Documents holding two small text files, and shows the list inside a
// navigation so that the menus and pushed screens behave as they do in the application. Each file
// holds its own name as text, so a later move or copy can be checked by reading the content. dir_
// is declared first, so its folder exists before library_ and the list use it.
class LibraryActionsTest : public ::testing::Test {
  protected:
    LibraryActionsTest() : library_(dir_ / "Documents", cache_) {
        fs::create_directories(dir_ / "Documents");
        for (const char* name : {"rec001.mp4", "rec002.mp4"}) {
            std::ofstream(dir_ / "Documents" / name) << "movie " << name;
        }
        list_ = new LocalVideoList(library_, cache_);
        list_->setVideosFolder(dir_ / "Videos");
        nav_ = std::make_unique<CustomNavigationController>(list_);
        nav_->show();
        list_->viewWillAppear();
    }

    // The navigation, and with it the list, goes first; the wait then lets background thumbnail
    // work end before cache_ is destroyed.
    ~LibraryActionsTest() override {
        nav_.reset();
        EXPECT_TRUE(test::waitForExtractions());
    }

    // Opens the menu of the row named `name` and presses `button`.
    void choose(const std::string& name, int button) {
        // Finds the row by its record's name, not by its position.
        for (int row = 0; row < list_->rowCount(); ++row) {
            LocalVideoCell* cell = list_->cellForRow(row);
            if (cell->video()->name() != name) continue;
            QTest::mouseClick(cell->moreButton(), Qt::LeftButton);
            // ASSERT and FAIL inside this helper end only the helper; the calling test keeps
            // running with the failure recorded.
            ASSERT_TRUE(list_->menuAction()->isVisible());
            QTest::mouseClick(list_->menuAction()->buttonAtIndex(button), Qt::LeftButton);
            return;
        }
        FAIL() << "no row " << name;
    }

    fs::path docs() const { return dir_ / "Documents"; }

    test::TempDir dir_{"library-actions"};
    ImageCache cache_;
    MovieLibrary library_;
    // A raw pointer: the navigation deletes the list when nav_ goes.
    LocalVideoList* list_;  // owned by the navigation
    std::unique_ptr<CustomNavigationController> nav_;
};

TEST_F(LibraryActionsTest, DeleteAsksFirstAndOnlyTheConfirmationRemoves) {
    choose("rec001.mp4", LocalVideoList::kDelete);
    // Choosing delete only opens the confirmation; nothing is removed until the question is
    // answered.
    QMessageBox* box = test::openAlert(list_);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("rec001.mp4"));
    EXPECT_EQ(box->informativeText(), LocalVideoList::kDeleteQuestion);
    // Cancelling leaves both the file and its row in place.
    test::answer(box, QStringLiteral("取消"));
    EXPECT_TRUE(fs::exists(docs() / "rec001.mp4"));
    EXPECT_EQ(list_->rowCount(), 2);

    choose("rec001.mp4", LocalVideoList::kDelete);
    box = test::openAlert(list_);
    ASSERT_TRUE(box);
    test::answer(box, QStringLiteral("确定"));
    EXPECT_FALSE(fs::exists(docs() / "rec001.mp4"));
    ASSERT_EQ(list_->rowCount(), 1);
    EXPECT_EQ(list_->cellForRow(0)->video()->name(), "rec002.mp4");
}

TEST_F(LibraryActionsTest, RenameTellsWhyOrMovesTheFileAndGoesBack) {
    struct Case {
        QString text;
        QString message;  // empty: renamed
    };
    // A space or a slash is refused as illegal, an empty field as empty, and both the current name
    // and the other file's name as already existing. The one valid name must come last, because a
    // successful rename leaves the rename screen.
    const Case cases[] = {
        {QStringLiteral("a b"), RenameViewController::kIllegalText},
        {QString(), RenameViewController::kEmptyText},
        {QStringLiteral("rec001"), RenameViewController::kExistsText},
        {QStringLiteral("rec002"), RenameViewController::kExistsText},
        {QStringLiteral("x/y"), RenameViewController::kIllegalText},
        {QStringLiteral("holiday"), QString()},
    };
    choose("rec001.mp4", LocalVideoList::kRename);
    auto* rename = qobject_cast<RenameViewController*>(nav_->topViewController());
    ASSERT_TRUE(rename);
    EXPECT_EQ(nav_->titleLabel()->text(), QStringLiteral("重命名"));
    EXPECT_EQ(nav_->rightButton()->text(), QStringLiteral("保存"));
    // The field starts with the name without its extension, and the extension is kept on save, so
    // "holiday" becomes holiday.mp4.
    EXPECT_EQ(rename->nameField()->text(), QStringLiteral("rec001"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        rename->nameField()->setText(c.text);
        QTest::mouseClick(nav_->rightButton(), Qt::LeftButton);
        // For a refused name, the toast gives the reason and nothing moves: the file keeps its
        // name and the rename screen stays on top.
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(rename->toastView()->isVisible());
            EXPECT_EQ(rename->toastView()->text(), c.message);
            EXPECT_TRUE(fs::exists(docs() / "rec001.mp4"));
            EXPECT_EQ(nav_->topViewController(), rename);
        }
    }
    // Renamed: back on the list, which shows the new name.
    EXPECT_EQ(nav_->topViewController(), list_);
    EXPECT_FALSE(fs::exists(docs() / "rec001.mp4"));
    // The content moved with the name, so the file was renamed rather than recreated.
    EXPECT_EQ(test::readText(docs() / "holiday.mp4"), "movie rec001.mp4");
    std::vector<std::string> names;
    for (int row = 0; row < list_->rowCount(); ++row)
        names.push_back(list_->cellForRow(row)->video()->name());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"holiday.mp4", "rec002.mp4"}));
}

TEST_F(LibraryActionsTest, SaveToAlbumCopiesIntoTheVideosFolderUnderAFreeName) {
    fs::create_directories(dir_ / "Videos");
    // A file of the user's already has this name, so the copy must not overwrite it.
    std::ofstream(dir_ / "Videos" / "rec002.mp4") << "the user's own";
    choose("rec002.mp4", LocalVideoList::kSaveToAlbum);
    ASSERT_TRUE(waitFor([&] { return list_->toastView()->isVisible(); }));
    EXPECT_EQ(list_->toastView()->text(), LocalVideoList::kSavedText);
    EXPECT_EQ(test::readText(dir_ / "Videos" / "rec002.mp4"), "the user's own");
    // The copy takes the first free name, with " (2)" placed before the extension.
    EXPECT_EQ(test::readText(dir_ / "Videos" / "rec002 (2).mp4"), "movie rec002.mp4");

    // A folder that cannot be made: the toast says why.
    std::ofstream(dir_ / "blocked") << "a file";
    // blocked is a plain file, so making blocked/Videos fails and the system's error text reaches
    // the toast.
    list_->setVideosFolder(dir_ / "blocked" / "Videos");
    // Hidden first, so that the wait below sees the toast shown again for this second save.
    list_->toastView()->hide();
    choose("rec002.mp4", LocalVideoList::kSaveToAlbum);
    ASSERT_TRUE(waitFor([&] { return list_->toastView()->isVisible(); }));
    EXPECT_TRUE(list_->toastView()->text().contains(QStringLiteral("Not a directory")))
        << list_->toastView()->text().toStdString();
}

TEST_F(LibraryActionsTest, EditGetsACopyAndPublishTheChosenPlatform) {
    std::shared_ptr<LocalVideo> edited;
    std::vector<std::pair<std::string, int>> published;
    list_->setEditorOpener([&](LocalVideoList&, std::shared_ptr<LocalVideo> v) { edited = v; });
    list_->setPublishOpener([&](LocalVideoList&, std::shared_ptr<LocalVideo> v, int platform) {
        published.emplace_back(v->name(), platform);
    });

    choose("rec001.mp4", LocalVideoList::kEdit);
    ASSERT_TRUE(edited);
    // The editor gets a separate record for the same file, not the row's own object.
    EXPECT_NE(edited, list_->currentVideo());  // the row keeps its own record
    EXPECT_EQ(edited->filePath(), list_->currentVideo()->filePath());

    ActionSheet* platforms = list_->publishAction();
    EXPECT_EQ(platforms->title(), QStringLiteral("发布至:"));
    // The platform sheet's cancel button calls no opener, so only two publishes are recorded, with
    // 0 and 1 as the platform values.
    for (const int index :
         {LocalVideoList::kYouku, LocalVideoList::kKovra, LocalVideoList::kPublishCancel}) {
        choose("rec002.mp4", LocalVideoList::kPublish);
        ASSERT_TRUE(platforms->isVisible());
        QTest::mouseClick(platforms->buttonAtIndex(index), Qt::LeftButton);
    }
    EXPECT_EQ(published,
              (std::vector<std::pair<std::string, int>>{{"rec002.mp4", 0}, {"rec002.mp4", 1}}));
}

// Captures the rename screen while the toast for an illegal name is showing, into the folder the
// build defines.
TEST_F(LibraryActionsTest, ScreenshotOfTheRenameScreen) {
    choose("rec001.mp4", LocalVideoList::kRename);
    auto* rename = qobject_cast<RenameViewController*>(nav_->topViewController());
    ASSERT_TRUE(rename);
    rename->nameField()->setText(QStringLiteral("a b"));
    QTest::mouseClick(nav_->rightButton(), Qt::LeftButton);
    const QImage shot = nav_->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(TREVALO_SCREENSHOT_DIR "/rename.png")));
}

}  // namespace
}  // namespace trevalo
