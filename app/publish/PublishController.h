// The publish screen: the video, the target platform, a title and tags, and
// the publisher's progress in a dialog. Publishing needs a network and a
// bound account; a success is reported to the platform API and the screen
// returns 1.0 s after its answer.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "BaseViewController.h"
#include "KMProgressListener.h"
#include "OnPublishEventListener.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace trevalo {

class BasePublisher;
class ImageCache;
class KMProgressDialog;
class LazyImageView;
class MyAccountManager;
class ToastView;

class PublishController : public BaseViewController,
                          public OnPublishEventListener,
                          public KMProgressListener {
    Q_OBJECT
  public:
    static constexpr int kReturnDelayMs = 1000;

    // What the screen works with; empty parts are the application's own.
    struct Services {
        MyAccountManager* accounts = nullptr;  // null: MyAccountManager::shareInstance()
        ImageCache* images = nullptr;          // null: ImageCache::sharedImageCache()
        std::function<bool()> networkActive;   // empty: Utils::isNetwrokActive
        // The account screen pushed by "我的账号" and "立即绑定"; empty: none.
        std::function<BaseViewController*()> accountScreen;
    };

    // Main thread. The screen owns `publisher`, whose publishBean and
    // platformCode are set; the navigation controller owns the screen.
    PublishController(std::unique_ptr<BasePublisher> publisher, Services services,
                      QWidget* parent = nullptr);
    // Cancels a publish under way and waits for its upload to end.
    ~PublishController() override;

    void viewWillAppear() override;

    // The title field's editing ended: publishing needs a title.
    void editingEnd();
    // The return key in `field`: from the title to the tags, then done.
    void editorAction(QLineEdit* field);
    void publishAction();

    // OnPublishEventListener.
    void onStart() override;
    void onCanceled() override;
    void onFailed(const QString& message) override;
    void onProgress(int percent) override;
    void onFinished() override;

    // KMProgressListener.
    void onShowEvent() override;
    void onDismissEvent() override;
    void onCancelEvent() override;

    // "大小：%.1fM" in decimal megabytes; "时长：HH:MM:SS" of whole seconds.
    static QString sizeText(long long bytes);
    static QString durationText(double seconds);

    BasePublisher& publisher() const { return *publisher_; }
    KMProgressDialog* progressDialog() const { return progress_; }
    QLineEdit* videoTitle() const { return videoTitle_; }
    QLineEdit* videoTags() const { return videoTags_; }
    QPushButton* publishButton() const { return publishButton_; }
    QLabel* sizeLabel() const { return size_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* platformLabel() const { return platform_; }
    QLabel* platformExtra() const { return platformExtra_; }
    ToastView* toast() const { return toast_; }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    void viewWillDisappear();
    void pushAccountScreen();

    std::unique_ptr<BasePublisher> publisher_;
    MyAccountManager& accounts_;
    std::function<bool()> networkActive_;
    std::function<BaseViewController*()> accountScreen_;
    KMProgressDialog* progress_;
    LazyImageView* thumbnail_;
    QLabel* name_;
    QLabel* duration_;
    QLabel* size_;
    QLabel* platform_;
    QLabel* platformExtra_;
    QLineEdit* videoTitle_;
    QLineEdit* videoTags_;
    QPushButton* publishButton_;
    ToastView* toast_;
    bool shown_ = false;  // between viewWillAppear and going away
};

}  // namespace trevalo
