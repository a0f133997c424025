/*
 * Tests the recording panel widget against PanelFixture, whose recorder, settings, usage log and
 * notifier the tests read back. Each test gets a fresh 390x700 panel from SetUp and drives it by
 * clicking buttons, answering message boxes found with openAlert, and posting the crash
 * notification. updateTimeLabel is called by hand, once per simulated second, instead of waiting
 * for the one-second timer. settle() runs the work the panel has queued on the main thread, so a
 * state checked before settle() is the state while that work is still pending.
 */
#include "ControllerTabView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>
#include <thread>
#include <tuple>

#include "AreaPicker.h"
#include "CSScreenRecorder.h"
#include "NotificationCenter.h"
#include "PanelFakes.h"
#include "ScreensTestHelpers.h"

namespace trevalo {
namespace {

using test::alertButton;
using test::openAlert;
using test::settle;

// Settling after the press lets queued reactions (alerts, a finished stop) run before the caller
// checks anything.
void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

class ControllerTabViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        screen = std::make_unique<ControllerTabView>(f.deps());
        screen->resize(390, 700);
        screen->show();
        settle();
    }

    // Declared before screen, so it is destroyed after it: the panel never outlives the
    // dependencies handed to it by f.deps().
    test::PanelFixture f;
    std::unique_ptr<ControllerTabView> screen;
};

TEST_F(ControllerTabViewTest, TipOnFreshInstallationThenStartAndStop) {
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:00:00"));

    // "去设置": nothing starts, the tip comes back at the next press.
    click(screen->controllerBtn());
    // On fresh settings with no hide_tip key, the first press opens the tip instead of starting a
    // recording.
    QMessageBox* tip = openAlert(screen.get());
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("提示"));
    EXPECT_EQ(tip->informativeText(),
              QStringLiteral("为避免录制的视频黑屏，请先开启AssistiveTouch，方法：设置->通用->"
                             "辅助功能->AssistiveTouch->打开"));
    // The tip's buttons map to fixed indices: "已开启" is 0 and "去设置" is 1.
    EXPECT_EQ(BaseViewController::alertButtonIndex(alertButton(tip, QStringLiteral("已开启"))), 0);
    EXPECT_EQ(BaseViewController::alertButtonIndex(alertButton(tip, QStringLiteral("去设置"))), 1);
    test::answer(tip, QStringLiteral("去设置"));
    settle();
    EXPECT_EQ(f.recorder->starts, 0);
    EXPECT_FALSE(screen->logic().isRecording());
    // The key is written but false, which is why the next press shows the tip again.
    EXPECT_TRUE(f.settings.hasKey("hide_tip"));
    EXPECT_FALSE(f.settings.boolForKey("hide_tip"));
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));

    // "已开启": the recording starts and the tip is gone for good.
    click(screen->controllerBtn());
    tip = openAlert(screen.get());
    ASSERT_NE(tip, nullptr);
    test::answer(tip, QStringLiteral("已开启"));
    settle();
    EXPECT_TRUE(f.settings.boolForKey("hide_tip"));
    EXPECT_EQ(f.recorder->starts, 1);
    EXPECT_TRUE(screen->logic().isRecording());
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("停 止"));
    EXPECT_TRUE(screen->controllerBtn()->isEnabled());
    EXPECT_TRUE(screen->countTimer()->isActive());

    click(screen->controllerBtn());
    // Stopping never asks for confirmation.
    EXPECT_EQ(openAlert(screen.get()), nullptr);
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_FALSE(screen->countTimer()->isActive());

    // A later panel on the same settings never shows the tip.
    ControllerTabView again(f.deps());
    again.show();
    click(again.controllerBtn());
    EXPECT_EQ(openAlert(&again), nullptr);
    EXPECT_EQ(f.recorder->starts, 2);
    EXPECT_EQ(again.controllerBtn()->text(), QStringLiteral("停 止"));
}

TEST_F(ControllerTabViewTest, StartTicksAndStopKeepsTheTime) {
    f.settings.setBool(true, "hide_tip");
    click(screen->controllerBtn());
    ASSERT_TRUE(screen->logic().isRecording());
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(screen->countTimer()->interval(), 1000);
    // 65 ticks are 65 seconds, i.e. 1 minute and 5 seconds, shown as 00:01:05.
    for (int i = 0; i < 65; ++i) screen->updateTimeLabel();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:01:05"));

    const std::string id = screen->logic().actionUUID();
    // 36 characters is the textual UUID form, 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);

    // The stop: disabled with the indicator until the main queue completes.
    QTest::mouseClick(screen->controllerBtn(), Qt::LeftButton);
    EXPECT_FALSE(screen->controllerBtn()->isEnabled());
    EXPECT_TRUE(screen->isIndicatorAnimating());
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("停 止"));
    settle();
    EXPECT_TRUE(screen->controllerBtn()->isEnabled());
    EXPECT_FALSE(screen->isIndicatorAnimating());
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:01:05"));
    // The logic's second count and action id are reset, yet the label keeps showing 00:01:05 until
    // the panel is shown again.
    EXPECT_EQ(screen->logic().totalTimes(), 0);
    EXPECT_TRUE(screen->logic().actionUUID().empty());

    // The start and the stop each log an event under the same action id (codes 0 and 1), and the
    // two go out in a single send.
    const std::vector<std::pair<std::string, int>> expected{{id, 0}, {id, 1}};
    EXPECT_EQ(f.usage->events, expected);
    EXPECT_EQ(f.usage->sends, 1);

    // Shown again while idle: the label starts from zero.
    screen->viewWillAppear();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:00:00"));
}

// The pause button beside the big one: there only while recording; a
// paused second does not count; a stop ends the pause.
TEST_F(ControllerTabViewTest, PauseButtonPausesResumesAndHoldsTheTime) {
    f.settings.setBool(true, "hide_tip");
    screen->show();
    EXPECT_FALSE(screen->pauseBtn()->isVisible());
    // While idle the button is hidden, and a click reaching it makes no pause call on the
    // recorder.
    click(screen->pauseBtn());  // hidden and idle: nothing
    EXPECT_TRUE(f.recorder->pauses.empty());

    click(screen->controllerBtn());
    ASSERT_TRUE(screen->logic().isRecording());
    EXPECT_TRUE(screen->pauseBtn()->isVisible());
    EXPECT_EQ(screen->pauseBtn()->text(), QStringLiteral("暂 停"));
    screen->updateTimeLabel();
    screen->updateTimeLabel();

    click(screen->pauseBtn());
    EXPECT_TRUE(screen->logic().isPaused());
    EXPECT_EQ(screen->pauseBtn()->text(), QStringLiteral("继 续"));
    // Ticks while paused do not count: after two counted seconds, five more ticks leave the label
    // at 00:00:02.
    for (int i = 0; i < 5; ++i) screen->updateTimeLabel();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:00:02"));

    click(screen->pauseBtn());
    EXPECT_FALSE(screen->logic().isPaused());
    EXPECT_EQ(screen->pauseBtn()->text(), QStringLiteral("暂 停"));
    screen->updateTimeLabel();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:00:03"));

    // Stopped while paused: the next recording starts unpaused.
    click(screen->pauseBtn());
    click(screen->controllerBtn());
    settle();
    EXPECT_FALSE(screen->pauseBtn()->isVisible());
    EXPECT_FALSE(screen->logic().isPaused());
    // Pause, resume, pause: stopping while paused ends the pause without a resume call reaching
    // the recorder.
    EXPECT_EQ(f.recorder->pauses, (std::vector<bool>{true, false, true}));
    click(screen->controllerBtn());
    EXPECT_TRUE(screen->pauseBtn()->isVisible());
    EXPECT_EQ(screen->pauseBtn()->text(), QStringLiteral("暂 停"));
}

// A region drawn over the screen: the window steps aside meanwhile, the
// region is what the next recording takes; Escape keeps the choice before;
// "全屏" goes back to the whole screen.
TEST_F(ControllerTabViewTest, RegionDrawnOverTheScreenIsWhatTheNextRecordingTakes) {
    f.settings.setBool(true, "hide_tip");
    EXPECT_EQ(screen->areaLabel()->text(), QStringLiteral("全屏"));
    EXPECT_TRUE(screen->screenArea()->isChecked());

    // Drags with the mouse over the overlay, or presses Escape there.
    const auto draw = [&](std::optional<std::pair<QPoint, QPoint>> drag) {
        // The spy exists before the click so that a signal emitted during the click is not missed;
        // wait() covers a later one.
        QSignalSpy shown(screen.get(), &ControllerTabView::areaPickerShown);
        click(screen->regionArea());
        // The panel hides itself while the picker covers the screen and comes back once a choice
        // is made or cancelled.
        EXPECT_FALSE(screen->isVisible());
        ASSERT_TRUE(shown.wait(5000));
        auto* picker = qobject_cast<AreaPicker*>(shown.at(0).at(0).value<QWidget*>());
        ASSERT_TRUE(picker);
        // The overlay as large as the screen's picture: one pixel each.
        picker->setGeometry(QRect(QPoint(0, 0), picker->toScreen(picker->rect()).size()));
        if (!drag) {
            QTest::keyClick(picker, Qt::Key_Escape);
        } else {
            QTest::mousePress(picker, Qt::LeftButton, {}, drag->first);
            QTest::mouseMove(picker, drag->second);
            QTest::mouseRelease(picker, Qt::LeftButton, {}, drag->second);
        }
        settle();
        EXPECT_TRUE(screen->isVisible());
    };
    draw(std::pair{QPoint(100, 50), QPoint(420, 290)});
    EXPECT_TRUE(screen->regionArea()->isChecked());
    EXPECT_EQ(screen->areaLabel()->text(), QStringLiteral("区域 100,50 320×240"));
    // Escape leaves the earlier region and its label untouched.
    draw(std::nullopt);
    EXPECT_EQ(screen->areaLabel()->text(), QStringLiteral("区域 100,50 320×240"));

    click(screen->controllerBtn());
    ASSERT_TRUE(screen->logic().isRecording());
    // The recorder keeps the capture source it was started with.
    const platform::DisplayCapture::Source& taken = f.recorder->area;
    EXPECT_EQ(taken.kind, platform::DisplayCapture::Source::Kind::Region);
    EXPECT_EQ(std::make_tuple(taken.x, taken.y, taken.width, taken.height),
              std::make_tuple(100, 50, 320, 240));
    // No other choice while recording.
    EXPECT_FALSE(screen->screenArea()->isEnabled());
    click(screen->controllerBtn());
    EXPECT_TRUE(screen->screenArea()->isEnabled());

    click(screen->screenArea());
    EXPECT_EQ(screen->areaLabel()->text(), QStringLiteral("全屏"));
    click(screen->controllerBtn());
    EXPECT_EQ(f.recorder->area.kind, platform::DisplayCapture::Source::Kind::Screen);
}

TEST_F(ControllerTabViewTest, ChoicesAreStoredAtTheNextStart) {
    f.settings.setBool(true, "hide_tip");
    // Stored level 2 is shown as the best-quality button on this panel.
    f.settings.setInteger(2, "video_level");  // "高(超清)" on the quality screen
    ControllerTabView panel(f.deps());
    panel.show();
    EXPECT_TRUE(panel.bestQuality()->isChecked());
    EXPECT_FALSE(panel.commonQuality()->isChecked());
    EXPECT_TRUE(panel.potraitBtn()->isChecked());

    click(panel.commonQuality());
    EXPECT_TRUE(panel.commonQuality()->isChecked());
    EXPECT_FALSE(panel.bestQuality()->isChecked());
    click(panel.bestQuality());
    click(panel.landscapeBtn());
    EXPECT_TRUE(panel.landscapeBtn()->isChecked());
    EXPECT_FALSE(panel.potraitBtn()->isChecked());
    EXPECT_FALSE(panel.systemSound()->isChecked());
    click(panel.systemSound());
    EXPECT_TRUE(panel.systemSound()->isChecked());
    // Clicks only change the buttons; nothing is written to the settings until the next start.
    EXPECT_EQ(f.settings.integerForKey("video_level"), 2);  // not before the start
    EXPECT_FALSE(f.settings.hasKey("record_system_sound"));

    click(panel.controllerBtn());
    // Best quality is stored as 1 at start, even though the stored 2 was read back as best; common
    // quality is stored as 0.
    EXPECT_EQ(f.settings.integerForKey("video_level"), 1);
    EXPECT_TRUE(f.settings.boolForKey("record_orientation"));
    EXPECT_TRUE(f.settings.boolForKey("record_system_sound"));
    click(panel.controllerBtn());

    click(panel.commonQuality());
    click(panel.potraitBtn());
    click(panel.systemSound());
    click(panel.controllerBtn());
    EXPECT_EQ(f.settings.integerForKey("video_level"), 0);
    EXPECT_FALSE(f.settings.boolForKey("record_orientation"));
    EXPECT_FALSE(f.settings.boolForKey("record_system_sound"));
    // A new panel shows the stored choice.
    f.settings.setBool(true, "record_system_sound");
    ControllerTabView again(f.deps());
    EXPECT_TRUE(again.systemSound()->isChecked());
}

TEST_F(ControllerTabViewTest, FailureNotificationWhileIdleRunsAnEmptyStop) {
    // Posted while idle: the crash text is shown and the button stays disabled until the queued
    // stop runs. That stop reaches the recorder even though nothing was recording, but it logs no
    // usage event.
    NotificationCenter::defaultCenter().postNotification(kCrashNotification);
    EXPECT_EQ(f.notifier->bodies,
              std::vector<std::string>{"Trevalo异常终止了，亲请重启下接着来吧！"});
    EXPECT_FALSE(screen->controllerBtn()->isEnabled());
    settle();
    EXPECT_TRUE(screen->controllerBtn()->isEnabled());
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_TRUE(f.usage->events.empty());
}

TEST_F(ControllerTabViewTest, FailureFromAnotherThreadStopsTheRecording) {
    f.settings.setBool(true, "hide_tip");
    click(screen->controllerBtn());
    ASSERT_TRUE(screen->logic().isRecording());
    std::thread poster(
        [] { NotificationCenter::defaultCenter().postNotification(kCrashNotification); });
    poster.join();
    // A post from another thread changes nothing at once; the stop waits for the main thread's
    // queue, which settle() then runs.
    EXPECT_TRUE(screen->logic().isRecording());  // nothing touched off the main thread
    settle();
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(f.notifier->bodies.size(), 1u);
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_FALSE(screen->countTimer()->isActive());
}

// The recorded window was closed: the recording ends as a finished one, told
// as such, without the crash text or an alert.
TEST_F(ControllerTabViewTest, AClosedWindowEndsTheRecordingWithoutACrashAlert) {
    f.settings.setBool(true, "hide_tip");
    click(screen->controllerBtn());
    ASSERT_TRUE(screen->logic().isRecording());
    // A Closed failure makes the panel use the window-closed text with the recorder's detail in
    // full-width parentheses, instead of the crash text.
    f.recorder->failure = {RecordingFailure::Code::Closed, "the window 0x1a00007 was closed"};
    NotificationCenter::defaultCenter().postNotification(kCrashNotification);
    settle();
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(f.notifier->bodies, std::vector<std::string>{RecordPanelLogic::kWindowClosedText +
                                                           "（the window 0x1a00007 was closed）"});
    EXPECT_FALSE(openAlert(screen.get()));
    EXPECT_EQ(f.recorder->stops, 1);
}

TEST_F(ControllerTabViewTest, StopsItselfAtTwoHoursAndOneSecond) {
    f.settings.setBool(true, "hide_tip");
    click(screen->controllerBtn());
    // 7200 ticks are exactly two hours, and the recording goes on. The 7201st tick triggers the
    // automatic stop.
    for (int i = 0; i < 7200; ++i) screen->updateTimeLabel();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("02:00:00"));
    EXPECT_TRUE(screen->logic().isRecording());
    EXPECT_TRUE(f.notifier->bodies.empty());

    screen->updateTimeLabel();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("02:00:01"));
    EXPECT_EQ(f.notifier->bodies,
              std::vector<std::string>{"Trevalo已自动为你保存当前录制内容，正在关闭中..."});
    // The timer stops at once; the recorder's stop only follows after settle(), and the label
    // keeps 02:00:01.
    EXPECT_FALSE(screen->countTimer()->isActive());
    settle();
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("02:00:01"));
}

TEST_F(ControllerTabViewTest, StartFailureShowsTheMessage) {
    f.settings.setBool(true, "hide_tip");
    // The recorder refuses to start, and its error text becomes the alert's text.
    f.recorder->startResult = false;
    f.recorder->error = "no display to capture";
    click(screen->controllerBtn());
    QMessageBox* alert = openAlert(screen.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("no display to capture"));
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(screen->controllerBtn()->text(), QStringLiteral("开 始"));
    EXPECT_TRUE(screen->controllerBtn()->isEnabled());
    EXPECT_FALSE(screen->countTimer()->isActive());
    EXPECT_TRUE(f.usage->events.empty());
    // Answering closes the box, so no modal dialog outlives the test.
    test::answer(alert, QStringLiteral("OK"));
    settle();
}

TEST_F(ControllerTabViewTest, LiveButtonShowsTheDialogAndChangesNothing) {
    // The live option only shows a one-button dialog; afterwards the local option stays selected
    // and no recording starts.
    click(screen->liveWay());
    QMessageBox* alert = openAlert(screen.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), ControllerTabView::kLiveMessage);
    EXPECT_EQ(alert->buttons().size(), 1);
    test::answer(alert, QStringLiteral("知道了"));
    settle();
    EXPECT_EQ(openAlert(screen.get()), nullptr);
    EXPECT_FALSE(screen->liveWay()->isChecked());
    EXPECT_TRUE(screen->localWay()->isChecked());
    EXPECT_FALSE(screen->logic().isRecording());
    EXPECT_EQ(f.recorder->starts, 0);
}

}  // namespace
}  // namespace trevalo
