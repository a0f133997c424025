// The rename screen "重命名": a field with the name without its extension
// and the navigation button "保存". The file moves within the documents
// folder and never over another file.
#pragma once

#include <QLineEdit>
#include <filesystem>
#include <functional>
#include <memory>

#include "BaseViewController.h"

namespace trevalo {

class ImageCache;
class LocalVideo;
class ToastView;

class RenameViewController : public BaseViewController {
    Q_OBJECT

  public:
    static inline const QString kEmptyText = QStringLiteral("新名字不能为空");
    static inline const QString kIllegalText = QStringLiteral("新名字含有非法字符");
    static inline const QString kExistsText = QStringLiteral("已存在同名文件");
    static inline const QString kFailedText = QStringLiteral("重命名操作失败");

    // Main thread. Renames `video` (shared; its filePath follows the move)
    // within `documents`; thumbnails under the old path leave `cache` (not
    // owned, must outlive the screen). The navigation controller owns the
    // screen.
    RenameViewController(std::shared_ptr<LocalVideo> video, std::filesystem::path documents,
                         ImageCache& cache, QWidget* parent = nullptr);

    // Main thread. The field shows the old name and takes the focus.
    void viewWillAppear() override;

    // Main thread. The "保存" button: checks the field's name and moves the
    // file, or shows why not; goes back to the list when done.
    void saveNewName();

    // Main thread. For tests: the field, the message box and the old name.
    QLineEdit* nameField() const { return nameField_; }
    ToastView* toastView() const { return toast_; }
    const QString& oldName() const { return oldName_; }

  private:
    std::shared_ptr<LocalVideo> renameVideo_;
    std::filesystem::path documents_;
    ImageCache& cache_;
    QString oldName_;
    QLineEdit* nameField_;
    ToastView* toast_;
};

}  // namespace trevalo
