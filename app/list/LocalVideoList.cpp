#include "LocalVideoList.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ActionSheet.h"
#include "ImageCache.h"
#include "LocalVideoCell.h"
#include "MovieLibrary.h"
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

    buildMenu();
    library_.setDelegate(this);
}

LocalVideoList::~LocalVideoList() {
    if (library_.delegate() == this) library_.setDelegate(nullptr);
}

void LocalVideoList::viewWillAppear() {
    library_.loadMovies();
}

void LocalVideoList::mediaLibraryContentChanged() {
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

void LocalVideoList::toPlayAction(const std::shared_ptr<LocalVideo>& video) {
    if (!video) return;
    auto* player = new VideoPlayerController(QString::fromStdString(video->filePath()), this);
    player_ = player;
    player->present();
}

void LocalVideoList::toShowMenuAction(const std::shared_ptr<LocalVideo>& video) {
    if (!video) return;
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

void LocalVideoList::actionSheetClickedButtonAtIndex(ActionSheet*, int) {
    // The menu's actions are not offered yet; "取消" only closes it.
}

void LocalVideoList::buildMenu() {
    menuAction_ = new ActionSheet(this);
    menuAction_->addButtonWithTitle(QStringLiteral("删除"), ActionSheet::Style::Destructive);
    menuAction_->addButtonWithTitle(QStringLiteral("发布"));
    menuAction_->addButtonWithTitle(QStringLiteral("编辑"));
    menuAction_->addButtonWithTitle(QStringLiteral("重命名"));
    menuAction_->addButtonWithTitle(QStringLiteral("保存到相册"));
    menuAction_->addButtonWithTitle(QStringLiteral("取消"), ActionSheet::Style::Cancel);
    for (int index = kDelete; index < kCancel; ++index)
        menuAction_->buttonAtIndex(index)->setEnabled(false);
    connect(menuAction_, &ActionSheet::clickedButtonAtIndex, this,
            [this](int index) { actionSheetClickedButtonAtIndex(menuAction_, index); });
}

VideoPlayerController* LocalVideoList::playerController() const {
    return player_;
}

}  // namespace trevalo
