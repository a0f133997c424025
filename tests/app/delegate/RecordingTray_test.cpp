/*
 * Tests the tray that follows a ControllerTabView's recording, using the panel fakes of
 * PanelFixture. Each test builds a panel, a plain window and a RecordingTray over both. The tray
 * shows the panel's state and elapsed time in its state text, state action and tooltip, and
 * enables its actions to match. Its stop and pause actions act on the panel, which passes them to
 * the fake recorder, counted in stops and pauses.
 */
#include "RecordingTray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "ControllerTabView.h"
#include "PanelFakes.h"

namespace trevalo {
namespace {

using test::settle;

TEST(RecordingTray, FollowsTheRecordingAndStopsIt) {
    test::PanelFixture f;
    f.settings.setBool(true, "hide_tip");
    QWidget window;
    ControllerTabView panel(f.deps());
    panel.viewWillAppear();
    RecordingTray tray(panel, window);

    EXPECT_FALSE(tray.isShown());
    // Before any recording, the state reads the stopped text at 00:00:00 and stop is disabled.
    EXPECT_EQ(tray.stateText(), QStringLiteral("已停止 00:00:00"));
    EXPECT_FALSE(tray.stopAction()->isEnabled());
    EXPECT_EQ(tray.stopAction()->text(), QStringLiteral("停 止"));

    QTest::mouseClick(panel.controllerBtn(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(panel.logic().isRecording());
    // Shown only where the desktop has a tray (the offscreen one has none).
    EXPECT_EQ(tray.isShown(), QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(tray.stateText(), QStringLiteral("正在录制 00:00:00"));
    EXPECT_TRUE(tray.stopAction()->isEnabled());

    // Each call moves the time label on by one second, and the tray follows: two calls give
    // 00:00:02 in both the state action and the tooltip.
    panel.updateTimeLabel();
    panel.updateTimeLabel();
    EXPECT_EQ(tray.stateAction()->text(), QStringLiteral("正在录制 00:00:02"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Trevalo 正在录制 00:00:02"));

    tray.stopAction()->trigger();
    settle();
    // The tray's stop reached the fake recorder exactly once.
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_FALSE(panel.logic().isRecording());
    EXPECT_FALSE(tray.isShown());
    // After the stop, the elapsed time stays at 00:00:02 rather than going back to zero.
    EXPECT_EQ(tray.stateText(), QStringLiteral("已停止 00:00:02"));
    EXPECT_FALSE(tray.stopAction()->isEnabled());

    // A second stop from the tray does nothing.
    tray.stopAction()->trigger();
    settle();
    EXPECT_EQ(f.recorder->stops, 1);
}

// Pause and resume from the tray while the window is hidden.
TEST(RecordingTray, PausesAndResumesTheRecording) {
    test::PanelFixture f;
    f.settings.setBool(true, "hide_tip");
    QWidget window;
    ControllerTabView panel(f.deps());
    RecordingTray tray(panel, window);
    // While idle, pause is disabled, and triggering it anyway sends nothing to the recorder.
    EXPECT_FALSE(tray.pauseAction()->isEnabled());
    tray.pauseAction()->trigger();
    EXPECT_TRUE(f.recorder->pauses.empty());

    panel.controllerBtn()->click();
    settle();
    ASSERT_TRUE(panel.logic().isRecording());
    EXPECT_TRUE(tray.pauseAction()->isEnabled());
    EXPECT_EQ(tray.pauseAction()->text(), QStringLiteral("暂 停"));
    tray.pauseAction()->trigger();
    // No settle is needed here: pause and resume show on the very next line.
    EXPECT_TRUE(panel.logic().isPaused());
    EXPECT_EQ(tray.stateText(), QStringLiteral("已暂停 00:00:00"));
    EXPECT_EQ(tray.pauseAction()->text(), QStringLiteral("继 续"));
    tray.pauseAction()->trigger();
    EXPECT_FALSE(panel.logic().isPaused());
    EXPECT_EQ(tray.stateText(), QStringLiteral("正在录制 00:00:00"));
    // The recorder saw one pause and then one resume, in that order.
    EXPECT_EQ(f.recorder->pauses, (std::vector<bool>{true, false}));
}

TEST(RecordingTray, ShowWindowBringsTheHiddenWindowBack) {
    test::PanelFixture f;
    QWidget window;
    ControllerTabView panel(f.deps());
    RecordingTray tray(panel, window);
    window.hide();
    // Triggered after the window was hidden, the action must make it visible and not minimized.
    tray.showWindowAction()->trigger();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

}  // namespace
}  // namespace trevalo
