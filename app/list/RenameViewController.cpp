/*
 * Renames one video file to the name typed in the field. saveNewName hands that name and the
 * documents folder to renameMovie. On success it drops the cached thumbnail under the old path and
 * points the shared record at the new path, so the list's row follows it.
 */
#include "RenameViewController.h"

#include <QVBoxLayout>

#include "CustomNavigationController.h"
#include "ImageCache.h"
#include "LocalVideo.h"
#include "Log.h"
#include "MovieFiles.h"
#include "ToastView.h"

namespace trevalo {

RenameViewController::RenameViewController(std::shared_ptr<LocalVideo> video,
                                           std::filesystem::path documents, ImageCache& cache,
                                           QWidget* parent)
    : BaseViewController(parent),
      renameVideo_(std::move(video)),
      documents_(std::move(documents)),
      cache_(cache),
      nameField_(new QLineEdit(this)),
      toast_(new ToastView(this)) {
    setTitle(QStringLiteral("重命名"));
    setRightButton(QStringLiteral("保存"), [this] { saveNewName(); });
    // The field starts from the file name without its extension: a name of "clip.mp4" gives
    // "clip".
    oldName_ = QString::fromStdString(std::filesystem::path(renameVideo_->name()).stem().string());
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setStyleSheet(
        QStringLiteral("#nameField { border: 1px solid rgb(0,176,79); padding: 6px;"
                       " font-size: 16px; }"));
    // Return ends the editing, as the keyboard's done key does.
    connect(nameField_, &QLineEdit::returnPressed, nameField_, &QWidget::clearFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 30, 20, 20);
    layout->addWidget(nameField_);
    layout->addStretch(1);
}

void RenameViewController::viewWillAppear() {
    // Each appearance puts the old name back, discarding what was typed before.
    nameField_->setText(oldName_);
    nameField_->setFocus();
}

void RenameViewController::saveNewName() {
    const std::filesystem::path oldPath = renameVideo_->filePath();
    const RenameResult r = renameMovie(oldPath, nameField_->text().toStdString(), documents_);
    switch (r.outcome) {
        // Every outcome but Renamed shows its message and stays on the screen, with the file and
        // the record as they were.
        case RenameResult::Outcome::Empty:
            toast_->show(kEmptyText);
            return;
        case RenameResult::Outcome::IllegalCharacter:
            toast_->show(kIllegalText);
            return;
        case RenameResult::Outcome::Exists:
            toast_->show(kExistsText);
            return;
        case RenameResult::Outcome::Failed:
            logLine("rename", "cannot move " + oldPath.string() + ": " + r.error);
            toast_->show(kFailedText);
            return;
        case RenameResult::Outcome::Renamed:
            break;
    }
    // The cache key is the old path, so the entry is removed before setFilePath changes it.
    cache_.removeImageForKey(oldPath.string());
    renameVideo_->setFilePath(r.newPath.string());
    nameField_->clearFocus();
    // Goes back only when the screen sits in a navigation controller.
    if (CustomNavigationController* nav = navigationController()) nav->popViewController();
}

}  // namespace trevalo
