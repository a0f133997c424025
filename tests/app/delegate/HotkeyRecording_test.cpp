// The whole application on a private X display and sound server, driven by
// the recording hotkey as a user presses it with the window hidden.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "AppFixture.h"
#include "ControllerTabView.h"
#include "CustomNavigationController.h"
#include "GlobalHotkey.h"
#include "Log.h"
#include "MediaInfo.h"
#include "MediaProbe.h"
#include "PulseServer.h"
#include "RecordingServices.h"
#include "XvfbServer.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using test::settle;

// Each test gets its own X server and sound server, built before f because members are built in
// declaration order, and a log sink that collects the lines tagged hotkey.
class HotkeyRecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, since nothing below can run without either
        // server.
        ASSERT_TRUE(xvfb.ok()) << xvfb.error();
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        f.panel.settings.setBool(true, "hide_tip");
        // The sink keeps the hotkey lines under logMutex, which the tests also take before reading
        // them. Every line still goes to stderr with its tag, and the earlier sink is kept so
        // TearDown can put it back.
        previousSink = setLogSink([this](std::string_view tag, std::string_view line) {
            std::lock_guard lock(logMutex);
            if (tag == "hotkey") hotkeyLines.emplace_back(line);
            // %.*s prints exactly size() characters, since a string_view need not end in a null.
            std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(tag.size()), tag.data(),
                         static_cast<int>(line.size()), line.data());
        });
    }

    void TearDown() override {
        // The delegate goes first, so whatever it logs while closing still passes through this
        // test's sink.
        delegate.reset();
        setLogSink(previousSink);
    }

    void launch() {
        AppDelegate::Services services =
            test::servicesRecording(f, xvfb.display(), pulse.server(), &recorder);
        // servicesRecording leaves hotkeyDisplay as AppFixture sets it; this points it at the
        // private display, so the application grabs its hotkey there.
        services.hotkeyDisplay = xvfb.display();
        delegate = std::make_unique<AppDelegate>(std::move(services));
        delegate->applicationDidFinishLaunching();
        settle();
    }

    // Presses keys on the private display as a user would.
    bool xdotool(const std::string& keys) {
        std::string output;
        // Returns false and records a non-fatal failure with xdotool's output, so callers can stop
        // the test with ASSERT_TRUE.
        const bool ok = xvfb.xdotool({"key", "--clearmodifiers", keys}, &output);
        if (!ok) ADD_FAILURE() << "xdotool failed: " << output;
        return ok;
    }

    test::XvfbServer xvfb{test::XvfbOptions{640, 480, 24, true}};
    test::PulseServer pulse;
    test::AppFixture f;
    CSScreenRecorder* recorder = nullptr;  // owned by the panel
    std::unique_ptr<AppDelegate> delegate;
    LogSink previousSink;
    std::mutex logMutex;
    std::vector<std::string> hotkeyLines;  // logMutex
};

// The first press must start recording with the window hidden, with up to 30 s allowed, and the
// label must reach 00:00:02 before the second press stops it.
TEST_F(HotkeyRecordingTest, PressStartsWhileTheWindowIsHiddenAndAgainStopsWithAFinishedFile) {
    launch();
    ControllerTabView* panel = delegate->recordPanel();
    delegate->window()->hide();
    settle();

    ASSERT_TRUE(xdotool("ctrl+alt+r"));
    ASSERT_TRUE(test::eventually(
        [&] {
            settle();
            return panel->logic().isRecording();
        },
        30s))
        << recorder->lastError();
    ASSERT_TRUE(test::eventually([&] {
        QTest::qWait(20);
        return panel->timeLabel()->text() == QStringLiteral("00:00:02");
    }));
    // Starting by hotkey leaves the window hidden; only the end of the recording brings it back,
    // as checked below.
    EXPECT_FALSE(delegate->window()->isVisible());

    ASSERT_TRUE(xdotool("ctrl+alt+r"));
    ASSERT_TRUE(test::eventually([&] {
        settle();
        // All three must hold before the file is probed: the logic neither recording nor stopping,
        // and the recorder itself inactive.
        return !panel->logic().isRecording() && !panel->logic().isStopping() &&
               !recorder->isActive();
    }));
    EXPECT_EQ(panel->controllerBtn()->text(), QStringLiteral("开 始"));
    const std::string file = recorder->filePath();
    const test::ProbedFile probed = test::probeFile(file);
    ASSERT_EQ(probed.error, "") << file;
    // More than 10 decoded frames, none failing, and over 1.5 s of media against the 2 s the label
    // showed, so the capture really ran.
    EXPECT_GT(probed.decodedVideoFrames, 10);
    EXPECT_EQ(probed.decodeErrors, 0);
    EXPECT_GT(platform::mediaDuration(file), 1.5);
    // Ended while hidden: the window comes back and the file is named.
    EXPECT_TRUE(delegate->window()->isVisible());
    // Exactly one notification, whose body is kRecordingSavedText followed by the file's name
    // alone, without its folder.
    ASSERT_EQ(f.panel.notifier->bodies.size(), 1u);
    EXPECT_EQ(f.panel.notifier->bodies[0],
              AppDelegate::kRecordingSavedText + std::filesystem::path(file).filename().string());
}

// Ctrl+Alt+P pauses and resumes a recording with the window hidden; the
// file leaves the pause out. Pressed while idle it does nothing.
TEST_F(HotkeyRecordingTest, PauseKeyPausesAndResumesWhileTheWindowIsHidden) {
    launch();
    ControllerTabView* panel = delegate->recordPanel();
    delegate->window()->hide();
    settle();
    ASSERT_TRUE(xdotool("ctrl+alt+p"));
    // Pressed while idle: after 300 ms the panel must still not be recording.
    QTest::qWait(300);
    settle();
    EXPECT_FALSE(panel->logic().isRecording());

    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(panel->logic().isRecording()) << recorder->lastError();
    const auto started = std::chrono::steady_clock::now();
    QTest::qWait(1500);
    ASSERT_TRUE(xdotool("ctrl+alt+p"));
    ASSERT_TRUE(test::eventually([&] {
        settle();
        return panel->logic().isPaused() && recorder->isPaused();
    }));
    QTest::qWait(2500);
    ASSERT_TRUE(xdotool("ctrl+alt+p"));
    ASSERT_TRUE(test::eventually([&] {
        settle();
        return !panel->logic().isPaused() && !recorder->isPaused();
    }));
    QTest::qWait(1500);
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    // Measured at the stop click, so wall holds the time from start to stop without the time
    // stopping takes.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(test::eventually([&] {
        settle();
        return !panel->logic().isStopping() && !recorder->isActive();
    }));
    const double length = platform::mediaDuration(recorder->filePath());
    EXPECT_GT(length, 2.5);
    // Worked through: 1.5 s before the pause, 2.5 s paused and 1.5 s after give about 3 s of media
    // against a wall of at least 5.5 s. The length stays under wall - 2.0 only if most of the 2.5
    // s pause is missing from the file.
    EXPECT_LT(length, wall - 2.0);
}

TEST_F(HotkeyRecordingTest, ACombinationAnotherProgramHoldsIsToldOnceAndTheButtonStillRecords) {
    // Another program on the display took the combination first.
    std::string error;
    // This grab stays held in other for the whole test, so the application's own grab of the same
    // combination on the same display fails at launch.
    auto other = platform::GlobalHotkey::grab(
        xvfb.display(), "Ctrl+Alt+R", [] {}, &error);
    ASSERT_TRUE(other) << error;
    launch();
    ControllerTabView* panel = delegate->recordPanel();

    // Exactly one alert, a child of the panel. Its text is the logged reason plus a pointer to the
    // setting, while the hotkey log holds that reason once, without the suffix.
    const QList<QMessageBox*> alerts = panel->findChildren<QMessageBox*>();
    ASSERT_EQ(alerts.size(), 1);
    const std::string why =
        "the hotkey Ctrl+Alt+R is already taken by another program on the X "
        "display \"" +
        xvfb.display() + "\": recording by hotkey is off";
    EXPECT_EQ(alerts[0]->text().toStdString(),
              why + " (the setting \"hotkey_record\" chooses another combination)");
    {
        std::lock_guard lock(logMutex);
        EXPECT_EQ(hotkeyLines, std::vector<std::string>{why});
    }
    // Dismisses the alert through its first button before the panel is used.
    QTest::mouseClick(alerts[0]->buttons().at(0), Qt::LeftButton);
    settle();

    // Without the hotkey the program works as before.
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(panel->logic().isRecording()) << recorder->lastError();
    ASSERT_TRUE(test::eventually([&] {
        QTest::qWait(20);
        return panel->timeLabel()->text() == QStringLiteral("00:00:01");
    }));
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] {
        settle();
        return !panel->logic().isStopping() && !recorder->isActive();
    }));
    EXPECT_EQ(test::probeFile(recorder->filePath()).error, "");
}

}  // namespace
}  // namespace trevalo
