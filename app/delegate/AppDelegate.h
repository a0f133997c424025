// The application object: builds the window, and runs the launch,
// activation, foreground, background and termination steps.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "RecordPanelLogic.h"
#include "UrlOpener.h"

class QPushButton;

namespace trevalo {

class AccountRestore;
class ControllerTabView;
class CustomNavigationController;
class ImageCache;
class MainController;
class MovieLibrary;
class RecordingTray;
class SettingsStore;
class UpdateCheck;
class UsageEventSink;
namespace platform {
class GlobalHotkey;
}

// What the application object works with; tests replace each part.
struct AppDelegateServices {
    SettingsStore* settings = nullptr;         // null: SettingsStore::standard()
    MovieLibrary* library = nullptr;           // null: MovieLibrary::sharedLibrary()
    ImageCache* imageCache = nullptr;          // null: ImageCache::sharedImageCache()
    std::shared_ptr<UsageEventSink> usage;     // null: the default sink
    std::shared_ptr<AccountRestore> accounts;  // null: the default
    std::shared_ptr<UpdateCheck> updates;      // null: the default
    RecordPanelLogic::Dependencies panel;      // the record panel's (usage is shared)
    UrlOpener opener;                          // empty: systemUrlOpener()
    // The settings bundle's "Root.plist"; nullopt: the built-in one.
    std::optional<QByteArray> settingsBundle;
    // Installs the crash handler; empty: installUncaughtExceptionHandler.
    std::function<void()> installCrashHandler;
    // Cancels the application's local notifications; empty: LocalNotification.
    std::function<void()> cancelLocalNotifications;
    // The X display of the recording hotkey; nullopt: $DISPLAY; empty: none.
    std::optional<std::string> hotkeyDisplay;
};

class AppDelegate : public QObject {
    Q_OBJECT

  public:
    using Services = AppDelegateServices;

    // Main thread, once, after the QApplication exists. The delegate owns
    // the window it builds at launch. Becomes shareAppDelegate().
    explicit AppDelegate(Services services = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Main thread. The running application's delegate, or null.
    static AppDelegate* shareAppDelegate();

    // Main thread. The launch sequence: crash handler, notifications of a
    // notification launch, saved usage events, settings defaults; builds
    // and shows the window. Returns true.
    bool applicationDidFinishLaunching(bool launchedByLocalNotification = false);
    // Main thread. Restores the logins, clears the local notifications and
    // checks for an update.
    void applicationDidBecomeActive();
    // Main thread. The window comes back from the background.
    void applicationWillEnterForeground();
    // Main thread. The window went to the background: drops the thumbnails.
    void applicationDidEnterBackground();
    // Main thread. Saves the undelivered usage events.
    void applicationWillTerminate();
    // Main thread. Registers the settings bundle's defaults.
    void synchronizeUserDefault();
    // Main thread. Shows the window in front of the others, also when it was
    // hidden or minimised.
    void raiseWindow();

    // The notification of a recording that ended while the window was
    // hidden; the file's name follows.
    static inline const std::string kRecordingSavedText = "录制已结束，视频已保存为 ";
    // The setting of the key combination that starts and stops a recording
    // from any window ("" turns it off), and its value when never set.
    static inline const std::string kHotkeySetting = "hotkey_record";
    static inline const std::string kDefaultHotkey = "Ctrl+Alt+R";
    // The same for pausing and resuming a running recording.
    static inline const std::string kPauseHotkeySetting = "hotkey_pause";
    static inline const std::string kDefaultPauseHotkey = "Ctrl+Alt+P";

    // Main thread. The window and its screens (owned by the delegate; null
    // before launch), the open update alert (owned by the window) and the
    // download address it announced.
    CustomNavigationController* window() const { return window_.get(); }
    MainController* mainController() const { return main_; }
    ControllerTabView* recordPanel() const { return panel_; }
    RecordingTray* tray() const { return tray_; }
    QMessageBox* updateAlert() const { return updateAlert_; }
    const std::string& appUpdateUrl() const { return appUpdateUrl_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildWindow();
    void showUpdateAlert(const std::string& message, bool forced);
    void alertViewClickedButtonAtIndex(int index);
    void recordingChanged(bool recording);
    std::unique_ptr<platform::GlobalHotkey> grabHotkey(const std::string& setting,
                                                       const std::string& defaultText,
                                                       const std::string& what,
                                                       QPushButton* (ControllerTabView::*button)()
                                                           const);
    SettingsStore& settings() const;
    ImageCache& imageCache() const;

    Services services_;
    std::unique_ptr<CustomNavigationController> window_;
    MainController* main_ = nullptr;
    ControllerTabView* panel_ = nullptr;
    RecordingTray* tray_ = nullptr;
    QPointer<QMessageBox> updateAlert_;
    std::string appUpdateUrl_;
    bool inBackground_ = false;
    bool recording_ = false;  // as the panel last told
    // Made and destroyed on the main thread; its presses come from its own
    // thread and are queued to the main thread.
    std::unique_ptr<platform::GlobalHotkey> hotkey_;
    std::unique_ptr<platform::GlobalHotkey> pauseHotkey_;
};

}  // namespace trevalo
