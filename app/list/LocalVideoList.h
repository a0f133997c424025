// The video list screen "视频管理": one row per recording of the movie
// library, rebuilt each time the screen is about to appear; a row shows its
// duration and thumbnail once the library has read its file. A row's play
// button opens the full-screen player; its "more" button the row menu.
#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>

#include "BaseViewController.h"
#include "LocalVideo.h"
#include "LocalVideoCellAction.h"
#include "MovieLibraryDelegate.h"

class QListWidget;

namespace trevalo {

class ActionSheet;
class ImageCache;
class LocalVideoCell;
class MovieLibrary;
class ToastView;
class VideoPlayerController;

class LocalVideoList : public BaseViewController,
                       public MovieLibraryDelegate,
                       public LocalVideoCellAction {
    Q_OBJECT

  public:
    static constexpr int kRowHeight = 75;

    // The row menu's buttons, and the platform choice's.
    enum MenuButton { kDelete = 0, kPublish, kEdit, kRename, kSaveToAlbum, kCancel };
    enum PublishButton { kYouku = 0, kKovra, kPublishCancel };

    static inline const QString kDeleteQuestion = QStringLiteral("删除此文件？");
    static inline const QString kSavedText = QStringLiteral("已保存至相册");

    // Opens the screens the menu leads to, pushed onto the navigation:
    // the editor for a copy of the video, the publish hand-over for the
    // chosen platform (kYouku or kKovra). Main thread.
    using EditorOpener = std::function<void(LocalVideoList&, std::shared_ptr<LocalVideo>)>;
    using PublishOpener = std::function<void(LocalVideoList&, std::shared_ptr<LocalVideo>, int)>;

    // Main thread. Over the shared library and image cache. The parent or
    // navigation controller owns the screen.
    explicit LocalVideoList(QWidget* parent = nullptr);
    // Main thread. Becomes `library`'s delegate until it is destroyed;
    // `library` and `cache` (not owned) must outlive the screen, and `cache`
    // every thumbnail extraction the rows start.
    LocalVideoList(MovieLibrary& library, ImageCache& cache, QWidget* parent = nullptr);
    ~LocalVideoList() override;

    // Main thread; the navigation controller, each time the screen shows.
    // Reloads the library, which rebuilds the rows.
    void viewWillAppear() override;

    // Main thread; the library. Rebuilds the rows from the library.
    void mediaLibraryContentChanged() override;
    // Main thread; the library. Shows the read's outcome in the video's row.
    void mediaLibraryVideoRead(const std::shared_ptr<LocalVideo>& video) override;

    // Main thread; a row's play button. Opens the full-screen player on the
    // video's file.
    void toPlayAction(const std::shared_ptr<LocalVideo>& video) override;
    // Main thread; a row's "more" button. Makes `video` the current video
    // and opens the row menu titled with its name.
    void toShowMenuAction(const std::shared_ptr<LocalVideo>& video) override;

    // Main thread. The list and its rows (owned by the screen); null for a
    // row out of range.
    QListWidget* tableView() const { return tableView_; }
    int rowCount() const;
    LocalVideoCell* cellForRow(int row) const;
    // Main thread. The video whose menu was opened last (shared with the
    // library), or null.
    const std::shared_ptr<LocalVideo>& currentVideo() const { return currentVideo_; }
    // Main thread. The row menu, owned by the screen.
    ActionSheet* menuAction() const { return menuAction_; }
    // Main thread. The player opened last, while its window is open.
    VideoPlayerController* playerController() const;
    // Main thread. The platform choice and the message box, owned by the
    // screen.
    ActionSheet* publishAction() const { return publishAction_; }
    ToastView* toastView() const { return toast_; }

    // Main thread. Where "保存到相册" copies to: the user's videos folder
    // (XDG_VIDEOS_DIR) unless set.
    const std::filesystem::path& videosFolder() const { return videosFolder_; }
    void setVideosFolder(std::filesystem::path folder) { videosFolder_ = std::move(folder); }
    // Main thread. The screens of "编辑" and of the platform choice.
    void setEditorOpener(EditorOpener opener) { openEditor_ = std::move(opener); }
    void setPublishOpener(PublishOpener opener) { openPublish_ = std::move(opener); }

  protected:
    // Main thread; the row menu's and the platform choice's answers for
    // currentVideo.
    virtual void actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index);

  private:
    void buildMenu();
    void confirmDelete(std::shared_ptr<LocalVideo> video);
    void saveToAlbum(std::shared_ptr<LocalVideo> video);

    MovieLibrary& library_;
    ImageCache& cache_;
    QListWidget* tableView_ = nullptr;
    ActionSheet* menuAction_ = nullptr;
    ActionSheet* publishAction_ = nullptr;
    ToastView* toast_ = nullptr;
    std::filesystem::path videosFolder_;
    EditorOpener openEditor_;
    PublishOpener openPublish_;
    std::shared_ptr<LocalVideo> currentVideo_;
    QPointer<VideoPlayerController> player_;
};

}  // namespace trevalo
