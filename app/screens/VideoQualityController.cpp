/*
 * Builds the quality screen as a margin-free list with one item per title from VideoQualityList,
 * and turns each click into a VideoQualityList::select call. The list object, not the widget,
 * holds which row is checked, and reloadData repaints every item's check state from it.
 */
#include "VideoQualityController.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "SettingsStore.h"

namespace trevalo {

VideoQualityController::VideoQualityController(SettingsStore& settings, QWidget* parent)
    : BaseViewController(parent), list_(settings) {
    setTitle(QStringLiteral("视频质量"));
    table_ = new QListWidget(this);
    table_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 4px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    for (const QString& title : VideoQualityList::rowTitles()) {
        auto* item = new QListWidgetItem(title, table_);
        // The check mark is shown, not toggled by the user.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    connect(table_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectRow(table_->row(item)); });
    // Runs after the items exist so the stored level shows checked on first display. A stored
    // value outside 0..2 leaves every item unchecked.
    reloadData();
}

void VideoQualityController::selectRow(int row) {
    if (list_.select(row)) reloadData();
    table_->clearSelection();
}

void VideoQualityController::reloadData() {
    for (int i = 0; i < table_->count(); ++i)
        table_->item(i)->setCheckState(i == list_.checkedRow() ? Qt::Checked : Qt::Unchecked);
}

}  // namespace trevalo
