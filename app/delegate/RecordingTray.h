// The tray icon of a running recording: the state and the recorded time,
// and the actions "暂 停" (or "继 续"), "停 止" and "显示窗口". The window is usually hidden while
// the screen is recorded, so this is how the user stops.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace trevalo {

class ControllerTabView;

class RecordingTray : public QObject {
    Q_OBJECT

  public:
    // Main thread. Follows `panel`; "显示窗口" shows `window`. Both must
    // outlive the tray. The parent owns the tray.
    RecordingTray(ControllerTabView& panel, QWidget& window, QObject* parent = nullptr);
    ~RecordingTray() override;

    // Main thread. The icon is shown while a recording runs and the desktop
    // has a tray.
    bool isShown() const { return shown_; }
    // Main thread. The text of the state line, e.g. "正在录制 00:01:05" or
    // "已暂停 00:01:05".
    QString stateText() const;

    // Main thread. The menu and its actions, owned by the tray.
    QMenu* menu() const { return menu_; }
    QAction* stateAction() const { return state_; }
    QAction* pauseAction() const { return pause_; }
    QAction* stopAction() const { return stop_; }
    QAction* showWindowAction() const { return showWindow_; }
    QSystemTrayIcon* trayIcon() const { return icon_; }

  private:
    void recordingChanged(bool recording);
    void timeChanged(const QString& text);
    void pausedChanged(bool paused);
    void refresh();

    ControllerTabView& panel_;
    QWidget& window_;
    QMenu* menu_;
    QAction* state_;
    QAction* pause_;
    QAction* stop_;
    QAction* showWindow_;
    QSystemTrayIcon* icon_;
    bool recording_ = false;
    bool paused_ = false;
    bool shown_ = false;
    QString time_;
};

}  // namespace trevalo
