/*
 * Mirrors the record panel in a tray icon and its context menu. The panel's recordingChanged,
 * timeTextChanged and pausedChanged signals update cached state, and refresh rewrites the menu
 * texts, enabled states and tooltip from it. The stop and pause actions click the panel's own
 * buttons, so the tray takes the same path as the window. The icon is visible only while recording
 * on a desktop that has a tray.
 */
#include "RecordingTray.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ControllerTabView.h"
#include "Log.h"

namespace trevalo {

namespace {

// A red recording dot on a white ring.
QIcon recordingIcon() {
    // On a 64 x 64 pixmap, a white disc of diameter 56 sits under a red one of diameter 40, both
    // centred at 32, leaving an 8-pixel white ring.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.setBrush(QColor(0xd9, 0x36, 0x3e));
    p.drawEllipse(QRectF(12, 12, 40, 40));
    return QIcon(pixmap);
}

}  // namespace

// The menu has no QObject parent, so the destructor deletes it; the actions it creates are owned
// by the menu and go with it.
RecordingTray::RecordingTray(ControllerTabView& panel, QWidget& window, QObject* parent)
    : QObject(parent),
      panel_(panel),
      window_(window),
      menu_(new QMenu),
      state_(menu_->addAction(QString())),
      pause_(menu_->addAction(QStringLiteral("暂 停"))),
      stop_(menu_->addAction(QStringLiteral("停 止"))),
      showWindow_(menu_->addAction(QStringLiteral("显示窗口"))),
      icon_(new QSystemTrayIcon(recordingIcon(), this)) {
    state_->setEnabled(false);
    icon_->setContextMenu(menu_);
    // Taken from the label at construction, since timeTextChanged only reports later changes.
    time_ = panel_.timeLabel()->text();

    connect(stop_, &QAction::triggered, this, [this] {
        // The same path as the panel's own button.
        if (panel_.logic().isRecording() && panel_.controllerBtn()->isEnabled()) {
            panel_.controllerBtn()->click();
        }
    });
    connect(pause_, &QAction::triggered, this, [this] {
        // The panel's own button, also while the window is hidden.
        if (panel_.logic().isRecording()) panel_.pauseBtn()->click();
    });
    connect(showWindow_, &QAction::triggered, this, [this] {
        window_.showNormal();
        window_.raise();
        window_.activateWindow();
    });
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) showWindow_->trigger();
    });
    // Refreshing as the menu opens lets the enabled states follow the panel's record button, which
    // sends no signal to the tray.
    connect(menu_, &QMenu::aboutToShow, this, &RecordingTray::refresh);
    connect(&panel_, &ControllerTabView::recordingChanged, this, &RecordingTray::recordingChanged);
    connect(&panel_, &ControllerTabView::timeTextChanged, this, &RecordingTray::timeChanged);
    connect(&panel_, &ControllerTabView::pausedChanged, this, &RecordingTray::pausedChanged);
    // Brings the icon and menu in line with a recording that is already running when the tray is
    // built.
    recordingChanged(panel_.logic().isRecording());
}

RecordingTray::~RecordingTray() {
    delete menu_;
}

QString RecordingTray::stateText() const {
    if (!recording_) return QStringLiteral("已停止 ") + time_;
    return (paused_ ? QStringLiteral("已暂停 ") : QStringLiteral("正在录制 ")) + time_;
}

void RecordingTray::recordingChanged(bool recording) {
    recording_ = recording;
    const bool wanted = recording && QSystemTrayIcon::isSystemTrayAvailable();
    if (recording && !wanted) {
        // The missing-tray message is logged at most once per process, whatever the number of
        // trays.
        static bool logged = false;
        if (!logged) logLine("tray", "the desktop has no system tray; no tray icon is shown");
        logged = true;
    }
    icon_->setVisible(wanted);
    shown_ = wanted;
    refresh();
}

void RecordingTray::timeChanged(const QString& text) {
    time_ = text;
    refresh();
}

void RecordingTray::pausedChanged(bool paused) {
    paused_ = paused;
    refresh();
}

void RecordingTray::refresh() {
    state_->setText(stateText());
    pause_->setText(paused_ ? QStringLiteral("继 续") : QStringLiteral("暂 停"));
    // Pause and stop are enabled only while recording and while the panel's record button is
    // enabled.
    pause_->setEnabled(recording_ && panel_.controllerBtn()->isEnabled());
    stop_->setEnabled(recording_ && panel_.controllerBtn()->isEnabled());
    icon_->setToolTip(QStringLiteral("Trevalo ") + stateText());
}

}  // namespace trevalo
