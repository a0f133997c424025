/*
 * Shows the more screen: a two-column tree of three rows, each tagged with its section and row,
 * plus an auto-save checkbox and a capture-source combo box. Both controls start from the stored
 * values and write to the settings store whenever they change. Clicking a row calls selectRow,
 * which opens the store page for row (0,0) or pushes a quality screen for (1,0). reloadData
 * rebuilds the rows from the settings each time the screen appears, so the quality text reflects a
 * choice made on the pushed screen.
 */
#include "MoreInfoController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CustomNavigationController.h"
#include "MakerAddresses.h"
#include "SettingsStore.h"
#include "VideoQualityController.h"
#include "VideoQualityList.h"

namespace trevalo {

namespace {
// Section and row of an item, kept in its data.
constexpr int kSectionRole = Qt::UserRole;
// Roles from Qt::UserRole up hold the application's data without touching the displayed text.
constexpr int kRowRole = Qt::UserRole + 1;
}  // namespace

MoreInfoController::MoreInfoController(SettingsStore& settings, UrlOpener opener, QWidget* parent)
    : BaseViewController(parent), settings_(settings), opener_(std::move(opener)) {
    setTitle(QStringLiteral("更多"));
    table_ = new QTreeWidget(this);
    table_->setColumnCount(2);
    table_->setHeaderHidden(true);
    table_->setRootIsDecorated(false);
    table_->setStyleSheet(QStringLiteral("QTreeWidget::item { padding: 10px 4px; }"));
    table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    autoSave_ = new QCheckBox(QStringLiteral("自动保存到相册"), this);
    // The words are the setting's; the texts the user's.
    backend_ = new QComboBox(this);
    backend_->addItem(QStringLiteral("自动"), QStringLiteral("auto"));
    backend_->addItem(QStringLiteral("X11"), QStringLiteral("x11"));
    backend_->addItem(QStringLiteral("桌面门户 (portal)"), QStringLiteral("portal"));
    backend_->addItem(QStringLiteral("wlr-screencopy"), QStringLiteral("wlr"));
    // The lookup uses the stored word, not the shown text. A missing or unknown value gives -1,
    // which falls back to index 0, the "auto" entry.
    const int stored =
        backend_->findData(QString::fromStdString(settings_.stringForKey(kBackendKey)));
    // The index is set before the change signal is connected below, so restoring the stored choice
    // writes nothing back.
    backend_->setCurrentIndex(stored >= 0 ? stored : 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_, 1);
    layout->addWidget(autoSave_);
    auto* source = new QFormLayout;
    source->setContentsMargins(8, 4, 8, 8);
    source->addRow(QStringLiteral("画面来源"), backend_);
    layout->addLayout(source);

    connect(table_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        selectRow(item->data(0, kSectionRole).toInt(), item->data(0, kRowRole).toInt());
    });
    // The box is restored before toggled is connected, so loading the setting does not store it
    // again.
    autoSave_->setChecked(settings_.boolForKey(kAutoSaveKey));
    connect(autoSave_, &QCheckBox::toggled, this, &MoreInfoController::setAutoSave);
    connect(backend_, &QComboBox::currentIndexChanged, this, [this](int index) {
        settings_.setString(backend_->itemData(index).toString().toStdString(), kBackendKey);
    });
    reloadData();
}

QString MoreInfoController::qualityDetailText(long long level) {
    static const QStringList kTexts = {QStringLiteral("低"), QStringLiteral("中"),
                                       QStringLiteral("高")};
    // The range is checked before the int conversion, so a level such as 5 or -1 gives empty text
    // instead of an out-of-range index.
    return level >= 0 && level < kTexts.size() ? kTexts[int(level)] : QString();
}

void MoreInfoController::viewWillAppear() {
    reloadData();
}

void MoreInfoController::selectRow(int section, int row) {
    if (section == 0 && row == 0) {
        opener_(QUrl(QString::fromUtf8(maker::kViewerStorePage)));
    } else if (section == 1 && row == 0) {
        // When the screen has no navigation controller, the tap only clears the selection.
        if (CustomNavigationController* nav = navigationController())
            nav->pushViewController(new VideoQualityController(settings_));
    }
    // Clearing the selection leaves no row highlighted after a tap.
    table_->clearSelection();
}

void MoreInfoController::setAutoSave(bool on) {
    settings_.setBool(on, kAutoSaveKey);
}

void MoreInfoController::reloadData() {
    // clear() deletes the old items, so item pointers taken before a reload become invalid.
    table_->clear();
    auto add = [this](int section, int row, const QString& text, const QString& detail) {
        auto* item = new QTreeWidgetItem(table_, {text, detail});
        item->setData(0, kSectionRole, section);
        item->setData(0, kRowRole, row);
        return item;
    };
    add(0, 0, QStringLiteral("下载\"KovraTV\"客户端，观看精彩视频!"), QString())
        ->setFirstColumnSpanned(true);
    QTreeWidgetItem* quality = add(
        1, 0, QStringLiteral("视频质量"),
        qualityDetailText(settings_.integerForKey(VideoQualityList::kKey)) + QStringLiteral("  ›"));
    quality->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    add(2, 0, QStringLiteral("版本号"), QCoreApplication::applicationVersion())
        ->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace trevalo
