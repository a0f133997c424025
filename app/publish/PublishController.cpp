/*
 * Builds the publish screen and drives one publisher through it. The constructor fills the labels
 * from the publisher's video bean and registers the screen as listener of both the publisher and
 * the progress dialog. publishAction checks the network, the account binding and the bean before
 * startPublish. The publisher's events then show, advance and dismiss the dialog, and the dialog's
 * show and dismiss lock and unlock the navigation buttons. initailParams and uninitial are paired
 * through shown_, and a publish whose dialog is still showing is cancelled before uninitial.
 */
#include "PublishController.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "BasePublisher.h"
#include "CustomNavigationController.h"
#include "ImageCache.h"
#include "KMProgressDialog.h"
#include "LazyImageView.h"
#include "MyAccountManager.h"
#include "ToastView.h"
#include "Utils.h"

namespace trevalo {

namespace {

// Grey style shared by the secondary info lines; the parent owns the label.
QLabel* infoLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #555;"));
    return label;
}

}  // namespace

PublishController::PublishController(std::unique_ptr<BasePublisher> publisher, Services services,
                                     QWidget* parent)
    : BaseViewController(parent),
      publisher_(std::move(publisher)),
      accounts_(services.accounts ? *services.accounts : MyAccountManager::shareInstance()),
      networkActive_(services.networkActive ? std::move(services.networkActive)
                                            : std::function<bool()>(&Utils::isNetwrokActive)),
      accountScreen_(std::move(services.accountScreen)),
      progress_(nullptr),
      thumbnail_(new LazyImageView(
          services.images ? *services.images : ImageCache::sharedImageCache(), this)),
      name_(new QLabel(this)),
      duration_(infoLabel(this)),
      size_(infoLabel(this)),
      platform_(new QLabel(this)),
      platformExtra_(infoLabel(this)),
      videoTitle_(new QLineEdit(this)),
      videoTags_(new QLineEdit(this)),
      publishButton_(new QPushButton(QStringLiteral("发布"), this)),
      toast_(nullptr) {
    setTitle(QStringLiteral("发布"));
    setRightButton(QStringLiteral("我的账号"), [this] { pushAccountScreen(); });
    publisher_->setEventListener(this);

    const auto& video = publisher_->publishBean();
    thumbnail_->setFixedSize(160, 90);
    // The thumbnail is looked up by the video's file path. With no bean, the fields show empty or
    // zero values such as "大小：0.0M" and "时长：00:00:00".
    if (video) thumbnail_->setImageWithKey(video->filePath());
    const QString fileName = video ? QString::fromStdString(video->name()) : QString();
    name_->setText(fileName);
    name_->setWordWrap(true);
    size_->setText(sizeText(video ? video->fileSize() : 0));
    duration_->setText(durationText(video ? video->duration() : 0));

    // Any non-zero platform code is treated as KovraTV, and only then is the review note shown.
    const bool kovra = publisher_->platformCode() != 0;
    platform_->setText(kovra ? QStringLiteral("KovraTV") : QStringLiteral("优酷网"));
    platformExtra_->setText(QStringLiteral("视频上传后由KovraTV审核发布"));
    platformExtra_->setWordWrap(true);
    platformExtra_->setVisible(kovra);

    videoTitle_->setPlaceholderText(QStringLiteral("标题"));
    // The title defaults to the file name without its last extension: "demo.clip.mp4" gives
    // "demo.clip".
    videoTitle_->setText(QFileInfo(fileName).completeBaseName());
    videoTags_->setPlaceholderText(QStringLiteral("标签，以逗号分隔"));
    connect(videoTitle_, &QLineEdit::editingFinished, this, &PublishController::editingEnd);
    // Connected as well as editingFinished, so the button follows every keystroke and not only the
    // end of editing.
    connect(videoTitle_, &QLineEdit::textChanged, this, &PublishController::editingEnd);
    connect(videoTitle_, &QLineEdit::returnPressed, this, [this] { editorAction(videoTitle_); });
    connect(videoTags_, &QLineEdit::returnPressed, this, [this] { editorAction(videoTags_); });
    connect(publishButton_, &QPushButton::clicked, this, &PublishController::publishAction);
    publishButton_->setMinimumHeight(40);
    publishButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #e8453c; color: white; border-radius: 5px; font-size: 16px; }"
        "QPushButton:disabled { background: #d9a5a2; }"));
    // Sets the button's first state from the default title; an empty file name leaves it disabled.
    editingEnd();

    auto* facts = new QVBoxLayout;
    facts->addWidget(name_);
    facts->addWidget(duration_);
    facts->addWidget(size_);
    facts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(thumbnail_, 0, Qt::AlignTop);
    top->addLayout(facts, 1);
    auto* platformRow = new QHBoxLayout;
    platformRow->addWidget(new QLabel(QStringLiteral("发布到："), this));
    platformRow->addWidget(platform_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addLayout(top);
    column->addLayout(platformRow);
    column->addWidget(platformExtra_);
    column->addWidget(videoTitle_);
    column->addWidget(videoTags_);
    column->addSpacing(8);
    column->addWidget(publishButton_);
    column->addStretch(1);

    // Not in any layout: the dialog sizes itself to this screen and is created last, after the
    // form widgets.
    progress_ = new KMProgressDialog(this);
    progress_->setListener(this);
    toast_ = new ToastView(this);
}

PublishController::~PublishController() {
    // Runs the same cancel-and-uninitial path as leaving the screen, then detaches this object
    // from both listeners.
    viewWillDisappear();
    progress_->setListener(nullptr);
    publisher_->setEventListener(nullptr);
}

QString PublishController::sizeText(long long bytes) {
    // Decimal megabytes: 2,500,000 bytes gives "大小：2.5M".
    return QString::asprintf("大小：%.1fM", static_cast<double>(bytes) / 1000.0 / 1000.0);
}

QString PublishController::durationText(double seconds) {
    // Zero or negative durations show 00:00:00 and fractions are dropped: 3725.9 s gives 01:02:05.
    // Hours do not wrap, so 90000 s gives 25:00:00.
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("时长：%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                             whole % 60);
}

void PublishController::viewWillAppear() {
    shown_ = true;
    publisher_->initailParams();
}

void PublishController::hideEvent(QHideEvent* event) {
    BaseViewController::hideEvent(event);
    // Pushed over or popped; a hidden or minimised window keeps publishing.
    if (!event->spontaneous() && window()->isVisible()) viewWillDisappear();
}

void PublishController::viewWillDisappear() {
    // Both hideEvent and the destructor come here, so shown_ limits uninitial to once per
    // appearance.
    if (!shown_) return;
    shown_ = false;
    if (progress_->showing()) onCancelEvent();
    publisher_->uninitial();
}

void PublishController::editingEnd() {
    // Any non-empty text, even spaces only, enables publishing.
    publishButton_->setEnabled(!videoTitle_->text().isEmpty());
}

void PublishController::editorAction(QLineEdit* field) {
    if (field == videoTitle_) {
        videoTags_->setFocus();
    } else {
        field->clearFocus();
    }
}

void PublishController::publishAction() {
    // The checks run in order: network, then a bound account, then the bean. Each failing check
    // returns before the next.
    if (!networkActive_()) {
        toast_->show(QStringLiteral("网络未连接"));
        return;
    }
    if (!accounts_.hasLoginedByPlatform(publisher_->platformCode())) {
        showCustomDialog(QStringLiteral("提示"),
                         QStringLiteral("绑定%1账号,发布更快捷").arg(platform_->text()),
                         QStringLiteral("取消"), QStringLiteral("立即绑定"), [this](int index) {
                             // Index 1 is "立即绑定"; the dialog names the platform by the label's
                             // current text.
                             if (index == 1) pushAccountScreen();
                         });
        return;
    }
    const auto& video = publisher_->publishBean();
    if (!video) return;
    // The fields are written into the bean even when the publish does not start.
    video->setPName(videoTitle_->text().toStdString());
    video->setPCategory(videoTags_->text().toStdString());
    // The name stored in the bean decides whether the publish starts.
    if (!video->pName().empty()) publisher_->startPublish();
}

void PublishController::pushAccountScreen() {
    // With no account-screen factory, both "我的账号" and "立即绑定" do nothing. Each push asks the
    // factory for a screen.
    if (!accountScreen_) return;
    if (CustomNavigationController* nav = navigationController()) {
        nav->pushViewController(accountScreen_());
    }
}

void PublishController::onStart() {
    progress_->showDialog();
}

void PublishController::onProgress(int percent) {
    progress_->setProgress(percent);
}

void PublishController::onCanceled() {
    progress_->dismiss();
}

void PublishController::onFailed(const QString& message) {
    progress_->dismiss();
    // An empty message falls back to the generic "上传失败".
    toast_->show(message.isEmpty() ? QStringLiteral("上传失败") : message);
}

void PublishController::onFinished() {
    progress_->dismiss();
    toast_->show(QStringLiteral("上传成功"));
    // The QPointer travels into both callbacks in place of the raw this pointer.
    QPointer<PublishController> self(this);
    publisher_->uploadvideoToPlatform([self] {
        // The pop runs kReturnDelayMs after the platform call answers, with the screen as the
        // timer's context. It happens only while this screen is still on top of the navigation
        // stack.
        QTimer::singleShot(kReturnDelayMs, self, [self] {
            if (CustomNavigationController* nav = self->navigationController()) {
                if (nav->topViewController() == self) nav->popViewController();
            }
        });
    });
}

void PublishController::onShowEvent() {
    if (CustomNavigationController* nav = navigationController()) {
        // Back and right buttons stay locked while the dialog shows, so the screen cannot be left
        // or covered mid-upload. onDismissEvent unlocks them.
        nav->backButton()->setEnabled(false);
        nav->rightButton()->setEnabled(false);
    }
}

void PublishController::onDismissEvent() {
    if (CustomNavigationController* nav = navigationController()) {
        nav->backButton()->setEnabled(true);
        nav->rightButton()->setEnabled(true);
    }
}

void PublishController::onCancelEvent() {
    // Both the cancel button and leaving the screen come here. The dialog closes only when the
    // publisher reports onCanceled.
    publisher_->cancelPublish();
}

}  // namespace trevalo
