/*
 * Runs the application's life cycle around one main window. The constructor fills each empty
 * service with its default, and applicationDidFinishLaunching builds the tab screens, the
 * navigation window and the tray, then grabs the two global hotkeys. Activation and termination
 * come from Qt's application signals. Background and foreground come from an event filter on the
 * window that turns hide, minimise and show into steps guarded by inBackground_. The record panel
 * is shared by the hotkeys, the tray and the close handling, so buildWindow must run before
 * grabHotkey.
 */
#include "AppDelegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "AboutViewController.h"
#include "AccountRestore.h"
#include "ControllerTabView.h"
#include "CustomNavigationController.h"
#include "EditorViewController.h"
#include "GlobalHotkey.h"
#include "ImageCache.h"
#include "InterruptedRecordings.h"
#include "LocalNotification.h"
#include "LocalVideoList.h"
#include "Log.h"
#include "MainController.h"
#include "MoreInfoController.h"
#include "MovieLibrary.h"
#include "MovieTrimmerExporter.h"
#include "PanelNotifier.h"
#include "PublishHandOver.h"
#include "RecordingTray.h"
#include "Resources.h"
#include "SettingsBundle.h"
#include "SettingsStore.h"
#include "UncaughtExceptionHandler.h"
#include "UpdateCheck.h"
#include "UsageEventSink.h"

namespace trevalo {

namespace {
// Set by each constructor and cleared only by the destructor of that same delegate, so destroying
// an earlier delegate does not unset a later one.
AppDelegate* sharedDelegate = nullptr;

constexpr const char* kHotkeyTag = "hotkey";

// Decodes the bundled PNG; if the data does not load, the pixmap stays null and the icon is empty.
QIcon applicationIcon() {
    const auto bytes = resourceData("icon_144.png");
    QPixmap pixmap;
    pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()), "PNG");
    return QIcon(pixmap);
}
}  // namespace

// Every empty callable or shared service gets its default here, so the rest of the class calls
// them without checks. settings, library and imageCache stay null and are resolved on each use
// instead.
AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.opener) services_.opener = systemUrlOpener();
    if (!services_.installCrashHandler)
        services_.installCrashHandler = installUncaughtExceptionHandler;
    if (!services_.cancelLocalNotifications)
        services_.cancelLocalNotifications = LocalNotification::cancelAll;
    if (!services_.usage) services_.usage = std::make_shared<UsageEventSink>();
    if (!services_.accounts) services_.accounts = std::make_shared<AccountRestore>();
    if (!services_.updates) services_.updates = std::make_shared<UpdateCheck>();
    // The panel shares the delegate's usage sink and settings pointer; panel.settings stays null
    // when services_.settings is null.
    if (!services_.panel.usage) services_.panel.usage = services_.usage;
    if (!services_.panel.settings) services_.panel.settings = services_.settings;
    if (!services_.panel.notifier) services_.panel.notifier = std::make_shared<PanelNotifier>();
    sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
    if (sharedDelegate == this) sharedDelegate = nullptr;
    // No press is queued to the delegate once its thread has ended.
    hotkey_.reset();
    // The window goes first: the panel stops a running recording and its
    // recorder finishes the file before the delegate's services go.
    if (window_) window_->removeEventFilter(this);
    // The tray has no parent and holds references to the panel and the window, so it is deleted
    // before the window.
    delete tray_;
    window_.reset();
}

AppDelegate* AppDelegate::shareAppDelegate() {
    return sharedDelegate;
}

SettingsStore& AppDelegate::settings() const {
    // Resolved per call, so a null settings pointer always means the standard store.
    return services_.settings ? *services_.settings : SettingsStore::standard();
}

ImageCache& AppDelegate::imageCache() const {
    return services_.imageCache ? *services_.imageCache : ImageCache::sharedImageCache();
}

// Order matters. Local notifications are cancelled before recovery presents its own, so those are
// not cancelled. Settings defaults are registered before buildWindow and grabHotkey read settings.
bool AppDelegate::applicationDidFinishLaunching(bool launchedByLocalNotification) {
    // Freedesktop notifications need no registration.
    services_.installCrashHandler();
    if (launchedByLocalNotification) services_.cancelLocalNotifications();
    InterruptedRecordings::recoverAtStart(
        [](const std::string& text) { LocalNotification::present(text, "查看"); });
    services_.usage->initialEvents();
    synchronizeUserDefault();

    buildWindow();
    // "重新开启" on a notification of this program brings its window back.
    LocalNotification::setActionHandler([self = QPointer<AppDelegate>(this)] {
        if (self) self->raiseWindow();
    });
    // Without a QGuiApplication no activation or quit step is connected.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) applicationDidBecomeActive();
                });
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    }
    window_->show();
    // Grabbed after buildWindow because a failed grab shows its alert on panel_.
    hotkey_ =
        grabHotkey(kHotkeySetting, kDefaultHotkey, "recording", &ControllerTabView::controllerBtn);
    pauseHotkey_ = grabHotkey(kPauseHotkeySetting, kDefaultPauseHotkey, "pausing",
                              &ControllerTabView::pauseBtn);
    return true;
}

// A hotkey works from any window, also while this one is hidden, and
// presses the panel's button (nothing while that is disabled or, for the
// pause, hidden: no recording). A combination that cannot be had is told
// once and the program goes on without it.
std::unique_ptr<platform::GlobalHotkey> AppDelegate::grabHotkey(
    const std::string& setting, const std::string& defaultText, const std::string& what,
    QPushButton* (ControllerTabView::*button)() const) {
    const char* env = std::getenv("DISPLAY");
    // An override in services_.hotkeyDisplay wins over the environment; an empty string from
    // either turns the hotkey off.
    const std::string display =
        services_.hotkeyDisplay ? *services_.hotkeyDisplay : std::string(env ? env : "");
    if (display.empty()) {
        logLine(kHotkeyTag, "no X display: " + what + " by hotkey is off");
        return nullptr;
    }
    // A missing key falls back to the default, e.g. no "hotkey_record" key gives "Ctrl+Alt+R". A
    // key stored as "" turns the hotkey off.
    const std::string text =
        settings().hasKey(setting) ? settings().stringForKey(setting) : defaultText;
    if (text.empty()) {
        logLine(kHotkeyTag, "\"" + setting + "\" is empty: " + what + " by hotkey is off");
        return nullptr;
    }
    std::string error;
    auto hotkey = platform::GlobalHotkey::grab(
        display, text,
        [this, button] {
            QMetaObject::invokeMethod(
                this,
                [this, button] {
                    QPushButton* b = panel_ ? (panel_->*button)() : nullptr;
                    // The record button is clicked on any press; any other button, the pause one,
                    // only while a recording runs.
                    if (b && (b == panel_->controllerBtn() || panel_->logic().isRecording()))
                        b->click();
                },
                Qt::QueuedConnection);
        },
        &error);
    if (hotkey) return hotkey;
    // On failure `error` holds the grab's reason. It is extended, e.g. "<reason>: pausing by
    // hotkey is off", then logged and shown with the setting's name.
    error += ": " + what + " by hotkey is off";
    logLine(kHotkeyTag, error);
    panel_->showAlertView(QString::fromStdString(error + " (the setting \"" + setting +
                                                 "\" chooses another combination)"));
    return nullptr;
}

// The panel, the video list and the about screen become the tabs of MainController, which becomes
// the root of the navigation window.
void AppDelegate::buildWindow() {
    auto* panel = new ControllerTabView(services_.panel);
    MovieLibrary& library = services_.library ? *services_.library : MovieLibrary::sharedLibrary();
    auto* list = new LocalVideoList(library, imageCache());
    // The documents directory is read once here and copied into the opener, so every editor opened
    // later uses this path.
    const std::filesystem::path documents = library.documentsDirectory();
    list->setEditorOpener([documents](LocalVideoList& from, std::shared_ptr<LocalVideo> video) {
        if (CustomNavigationController* nav = from.navigationController()) {
            nav->pushViewController(
                new EditorViewController(std::move(video), documents, movieTrimmerExporter()));
        }
    });
    list->setPublishOpener([](LocalVideoList& from, std::shared_ptr<LocalVideo> video,
                              int platform) { PublishHandOver::handOver(from, video, platform); });
    auto* about = new AboutViewController(services_.opener);
    // The more-info screen is built anew on each press of its button, with settings() resolved at
    // that time.
    main_ = new MainController(panel, list, about, [this] {
        return new MoreInfoController(settings(), services_.opener);
    });
    panel_ = panel;
    window_ = std::make_unique<CustomNavigationController>(main_);
    window_->setWindowTitle(QStringLiteral("Trevalo"));
    window_->setWindowIcon(applicationIcon());
    // This filter turns the window's close, hide, show and state changes into the life-cycle steps
    // in eventFilter.
    window_->installEventFilter(this);
    tray_ = new RecordingTray(*panel, *window_);
    connect(panel, &ControllerTabView::recordingChanged, this, &AppDelegate::recordingChanged);
}

void AppDelegate::raiseWindow() {
    if (!window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

// A recording that ends while the window is hidden brings it back, with a
// notification that names the file: with the tray icon gone, nothing else
// would show the program still runs.
void AppDelegate::recordingChanged(bool recording) {
    // ended is true only on a falling edge, e.g. last told true and now false; a start or a
    // repeated false returns at once.
    const bool ended = recording_ && !recording;
    recording_ = recording;
    if (!ended || !window_ || window_->isVisible()) return;
    raiseWindow();
    const std::filesystem::path file = panel_->logic().filePath();
    std::error_code ec;
    // The notification is sent only if the panel's file path names an existing file; an error from
    // exists counts as absent.
    if (!file.empty() && std::filesystem::exists(file, ec)) {
        services_.panel.notifier->present(kRecordingSavedText + file.filename().string());
    }
}

// Runs on each activation. The update callback can arrive after the delegate is gone, so self is
// checked; a nullopt message means there is no update to announce.
void AppDelegate::applicationDidBecomeActive() {
    services_.accounts->initialPlatforms();
    services_.cancelLocalNotifications();
    QPointer<AppDelegate> self(this);
    services_.updates->checkForUpdate(
        [self](std::optional<std::string> message, std::string url, bool forced) {
            if (!self || !message) return;
            self->appUpdateUrl_ = std::move(url);
            self->showUpdateAlert(*message, forced);
        });
}

void AppDelegate::showUpdateAlert(const std::string& message, bool forced) {
    // At most one update alert at a time. updateAlert_ is a QPointer, so it becomes null once the
    // dialog is destroyed and a later check can show again.
    if (!main_ || updateAlert_) return;
    updateAlert_ = main_->showCustomDialog(
        QStringLiteral("新版本更新"), QString::fromStdString(message), QStringLiteral("立即更新"),
        forced ? QString() : QStringLiteral("暂不更新"),
        [this](int index) { alertViewClickedButtonAtIndex(index); });
    // A forced update cannot be put off: Escape and closing leave it open.
    if (forced) BaseViewController::keepAlertOpen(updateAlert_);
}

void AppDelegate::alertViewClickedButtonAtIndex(int index) {
    // Index 0 is the "立即更新" button; any other index, or no announced address, does nothing.
    if (index == 0 && !appUpdateUrl_.empty()) {
        services_.opener(QUrl(QString::fromStdString(appUpdateUrl_)));
    }
}

void AppDelegate::applicationWillEnterForeground() {
    synchronizeUserDefault();
}

void AppDelegate::applicationDidEnterBackground() {
    imageCache().clearMemory();
}

void AppDelegate::applicationWillTerminate() {
    services_.usage->saveFailedEvents();
}

void AppDelegate::synchronizeUserDefault() {
    const QByteArray plist =
        services_.settingsBundle ? *services_.settingsBundle : SettingsBundle::rootPlist();
    // An empty plist skips both registering and synchronising.
    if (plist.isEmpty()) return;
    settings().registerDefaults(SettingsBundle::defaultsFromPlist(plist));
    settings().synchronize();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Only the window's own events are handled; every other object's events pass through
    // untouched.
    if (watched != window_.get()) return false;
    switch (event->type()) {
        case QEvent::Close:
            // A recording goes on in the background while the tray can
            // bring the window back; otherwise closing ends the program and
            // the recording's file is finished on the way out.
            if (panel_ && panel_->logic().isRecording() &&
                QSystemTrayIcon::isSystemTrayAvailable()) {
                event->ignore();
                window_->hide();
                return true;
            }
            break;
        // Hide and minimise both count as one entry into the background; inBackground_ keeps a
        // hide after a minimise from clearing the cache twice.
        case QEvent::Hide:
            if (!inBackground_) {
                inBackground_ = true;
                applicationDidEnterBackground();
            }
            break;
        case QEvent::WindowStateChange:
            if (window_->isMinimized() && !inBackground_) {
                inBackground_ = true;
                applicationDidEnterBackground();
            } else if (!window_->isMinimized() && inBackground_ && window_->isVisible()) {
                inBackground_ = false;
                applicationWillEnterForeground();
            }
            break;
        case QEvent::Show:
            if (inBackground_ && !window_->isMinimized()) {
                inBackground_ = false;
                applicationWillEnterForeground();
            }
            break;
        default:
            break;
    }
    // The window still gets every event except the intercepted close, which returned true above.
    return false;
}

}  // namespace trevalo
