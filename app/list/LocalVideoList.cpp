/*
 * Builds the list screen over a movie library and an image cache. The library drives the rows
 * through its delegate calls: mediaLibraryContentChanged rebuilds every row, and
 * mediaLibraryVideoRead refreshes the rows of one record. Each row reports its buttons back here;
 * play opens a player window, and "more" stores the record in currentVideo_ and opens the row
 * menu. Answers from the row menu and from the platform choice both reach
 * actionSheetClickedButtonAtIndex, which tells them apart by the sheet and acts on currentVideo_.
 */
#include "LocalVideoList.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "ActionSheet.h"
#include "CustomNavigationController.h"
#include "Dispatch.h"
#include "ImageCache.h"
#include "LocalVideoCell.h"
#include "Log.h"
#include "MovieFiles.h"
#include "MovieLibrary.h"
#include "RenameViewController.h"
#include "ToastView.h"
#include "VideoPlayerController.h"

namespace trevalo {

LocalVideoList::LocalVideoList(QWidget* parent)
    : LocalVideoList(MovieLibrary::sharedLibrary(), ImageCache::sharedImageCache(), parent) {}

LocalVideoList::LocalVideoList(MovieLibrary& library, ImageCache& cache, QWidget* parent)
    : BaseViewController(parent), library_(library), cache_(cache) {
    setTitle(QStringLiteral("视频管理"));

    tableView_ = new QListWidget(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setStyleSheet(
        QStringLiteral("QListWidget { background: #ffffff; }"
                       "QListWidget::item { padding: 0px; border: none; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);

    toast_ = new ToastView(this);
    videosFolder_ = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
    buildMenu();
    // Taking the library's delegate comes last, so any callback finds the list, the toast and both
    // menus already built.
    library_.setDelegate(this);
}

LocalVideoList::~LocalVideoList() {
    // Clears the delegate only while it is still this screen, so a screen that has taken over the
    // library since is left in place.
    if (library_.delegate() == this) library_.setDelegate(nullptr);
}

void LocalVideoList::viewWillAppear() {
    library_.loadMovies();
}

void LocalVideoList::mediaLibraryContentChanged() {
    // Every row is dropped and made again, so row i shows getVideoByIndex(i); with a count of 0
    // the list is left empty.
    tableView_->clear();
    const std::size_t count = library_.getVideoCount();
    for (std::size_t i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(0, kRowHeight));
        auto* cell = new LocalVideoCell(cache_);
        cell->setDelegate(this);
        tableView_->setItemWidget(item, cell);
        cell->setDataForView(library_.getVideoByIndex(i));
    }
}

void LocalVideoList::mediaLibraryVideoRead(const std::shared_ptr<LocalVideo>& video) {
    // Rows are matched by the shared record's identity, not its contents; a record with no row
    // changes nothing.
    for (int row = 0; row < rowCount(); ++row) {
        LocalVideoCell* cell = cellForRow(row);
        if (cell != nullptr && cell->video() == video) cell->setDataForView(video);
    }
}

void LocalVideoList::toPlayAction(const std::shared_ptr<LocalVideo>& video) {
    if (!video) return;
    // The window is parented to the screen, so it goes with the screen if the screen goes first.
    // player_ is a QPointer and turns null once the window deletes itself on close. Each press
    // opens a new window, and player_ keeps the newest.
    auto* player = new VideoPlayerController(QString::fromStdString(video->filePath()), this);
    player_ = player;
    player->present();
}

void LocalVideoList::toShowMenuAction(const std::shared_ptr<LocalVideo>& video) {
    if (!video) return;
    // The record is kept here because the menu's later answer carries only a button index.
    currentVideo_ = video;
    menuAction_->setTitle(QString::fromStdString(video->name()));
    menuAction_->showInView();
}

int LocalVideoList::rowCount() const {
    return tableView_->count();
}

LocalVideoCell* LocalVideoList::cellForRow(int row) const {
    QListWidgetItem* item = tableView_->item(row);
    return item ? static_cast<LocalVideoCell*>(tableView_->itemWidget(item)) : nullptr;
}

void LocalVideoList::actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) {
    if (!currentVideo_) return;
    if (sheet == publishAction_) {
        // Only the two platform buttons reach the opener; Cancel (index 2) or a missing opener
        // does nothing. The return keeps a platform index from being read as a menu index: index 0
        // would otherwise be kDelete.
        if ((index == kYouku || index == kKovra) && openPublish_) {
            openPublish_(*this, currentVideo_, index);
        }
        return;
    }
    // The indices follow the order in which buildMenu added the buttons: 0 删除, 1 发布, 2 编辑, 3 重命名,
    // 4 保存到相册, and 5 取消, which falls to default.
    switch (index) {
        case kDelete:
            confirmDelete(currentVideo_);
            break;
        case kPublish:
            publishAction_->showInView();
            break;
        case kEdit:
            // The editor works on a copy: the row keeps its own record.
            if (openEditor_) openEditor_(*this, currentVideo_->copySelf());
            break;
        case kRename:
            if (CustomNavigationController* nav = navigationController()) {
                nav->pushViewController(
                    new RenameViewController(currentVideo_, library_.documentsDirectory(), cache_));
            }
            break;
        case kSaveToAlbum:
            saveToAlbum(currentVideo_);
            break;
        default:
            break;
    }
}

void LocalVideoList::confirmDelete(std::shared_ptr<LocalVideo> video) {
    showCustomDialog(QString::fromStdString(video->name()), kDeleteQuestion, QStringLiteral("取消"),
                     QStringLiteral("确定"), [this, video](int index) {
                         // Only the second button, 确定 at index 1, deletes; 取消 and any other answer
                         // leave the file.
                         if (index != 1) return;
                         std::error_code ec;
                         std::filesystem::remove(video->filePath(), ec);
                         if (ec) {
                             logLine("list",
                                     "cannot delete " + video->filePath() + ": " + ec.message());
                         }
                         // The record leaves the library even when the file could not be removed;
                         // that failure is only logged.
                         library_.removeMovie(video);
                     });
}

// The copy runs off the main thread; its result comes back as a toast.
void LocalVideoList::saveToAlbum(std::shared_ptr<LocalVideo> video) {
    QPointer<LocalVideoList> self(this);
    // The path and the target folder are copied into the task, so a later setVideosFolder does not
    // change a copy already queued.
    dispatch::asyncGlobal([self, path = video->filePath(), folder = videosFolder_] {
        const CopyResult result = copyMovieInto(path, folder);
        if (!result.ok) logLine("list", "cannot save " + path + ": " + result.error);
        dispatch::asyncMain([self, result] {
            if (!self) return;
            self->toast_->show(result.ok ? kSavedText : QString::fromStdString(result.error));
        });
    });
}

void LocalVideoList::buildMenu() {
    // The order of the addButtonWithTitle calls gives the indices that MenuButton names, so the
    // two must change together.
    menuAction_ = new ActionSheet(this);
    menuAction_->addButtonWithTitle(QStringLiteral("删除"), ActionSheet::Style::Destructive);
    menuAction_->addButtonWithTitle(QStringLiteral("发布"));
    menuAction_->addButtonWithTitle(QStringLiteral("编辑"));
    menuAction_->addButtonWithTitle(QStringLiteral("重命名"));
    menuAction_->addButtonWithTitle(QStringLiteral("保存到相册"));
    menuAction_->addButtonWithTitle(QStringLiteral("取消"), ActionSheet::Style::Cancel);
    connect(menuAction_, &ActionSheet::clickedButtonAtIndex, this,
            [this](int index) { actionSheetClickedButtonAtIndex(menuAction_, index); });

    publishAction_ = new ActionSheet(this);
    publishAction_->setTitle(QStringLiteral("发布至:"));
    publishAction_->addButtonWithTitle(QStringLiteral("优酷网"));
    publishAction_->addButtonWithTitle(QStringLiteral("KovraTV"));
    publishAction_->addButtonWithTitle(QStringLiteral("取消"), ActionSheet::Style::Cancel);
    connect(publishAction_, &ActionSheet::clickedButtonAtIndex, this,
            [this](int index) { actionSheetClickedButtonAtIndex(publishAction_, index); });
}

VideoPlayerController* LocalVideoList::playerController() const {
    return player_;
}

}  // namespace trevalo
