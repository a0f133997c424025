// The whole application on a private X display and sound server: the
// panel's button records into the documents folder and the list shows it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "AppFixture.h"
#include "ControllerTabView.h"
#include "ElidedLabel.h"
#include "LocalVideoCell.h"
#include "LocalVideoList.h"
#include "MainController.h"
#include "MediaInfo.h"
#include "MediaProbe.h"
#include "PulseServer.h"
#include "RecordingServices.h"
#include "StopSignals.h"
#include "Utils.h"
#include "XvfbServer.h"

namespace trevalo {
namespace {

using test::settle;

class StartToFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb = std::make_unique<test::XvfbServer>(test::XvfbOptions{640, 480, 24, true});
        ASSERT_TRUE(xvfb->ok()) << xvfb->error();
        pulse = std::make_unique<test::PulseServer>();
        ASSERT_TRUE(pulse->ok()) << pulse->error();
        AppDelegate::Services services =
            test::servicesRecording(f, xvfb->display(), pulse->server(), &recorder);
        f.panel.settings.setBool(true, "hide_tip");
        delegate = std::make_unique<AppDelegate>(std::move(services));
        delegate->applicationDidFinishLaunching();
        settle();
    }

    void TearDown() override {
        delegate.reset();
        pulse.reset();
        xvfb.reset();
    }

    // Presses the big button and waits until the label shows `elapsed`.
    void recordUntil(const QString& elapsed) {
        ControllerTabView* panel = delegate->recordPanel();
        QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
        settle();
        ASSERT_TRUE(panel->logic().isRecording()) << recorder->lastError();
        ASSERT_TRUE(test::eventually([&] {
            QTest::qWait(20);
            return panel->timeLabel()->text() == elapsed;
        }));
    }

    std::unique_ptr<test::XvfbServer> xvfb;
    std::unique_ptr<test::PulseServer> pulse;
    test::AppFixture f;
    CSScreenRecorder* recorder = nullptr;  // owned by the panel
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(StartToFileTest, ButtonRecordsSecondPressStopsAndTheListShowsTheFile) {
    recordUntil(QStringLiteral("00:00:03"));
    ControllerTabView* panel = delegate->recordPanel();

    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    ASSERT_TRUE(test::eventually([&] {
        settle();
        return !recorder->isActive() && !panel->logic().isStopping();
    }));
    EXPECT_EQ(panel->controllerBtn()->text(), QStringLiteral("开 始"));
    const std::filesystem::path file = recorder->filePath();
    ASSERT_TRUE(std::filesystem::exists(file));

    delegate->mainController()->tabBarController()->setCurrentIndex(1);
    settle();
    auto* list = static_cast<LocalVideoList*>(delegate->mainController()->selectedViewController());
    ASSERT_EQ(list->rowCount(), 1);
    LocalVideoCell* row = list->cellForRow(0);
    const double duration = platform::mediaDuration(file.string());
    EXPECT_GT(duration, 2.5);
    EXPECT_LT(duration, 6.0);
    EXPECT_EQ(row->nameLabel()->text().toStdString(), file.filename().string());
    // The length comes from a read in the background.
    const std::string length = Utils::timeFormat2(static_cast<long long>(duration));
    EXPECT_TRUE(test::eventually([&] {
        settle();
        return list->cellForRow(0)->lengthLabel()->text().toStdString() == length;
    })) << list->cellForRow(0)->lengthLabel()->text().toStdString();
}

TEST_F(StartToFileTest, QuittingWhileRecordingStillFinishesTheFile) {
    recordUntil(QStringLiteral("00:00:02"));
    const std::string file = recorder->filePath();
    delegate.reset();  // the window goes, and with it the panel's recorder

    const test::ProbedFile probed = test::probeFile(file);
    ASSERT_EQ(probed.error, "");
    const int video = probed.streamOf("h264");
    ASSERT_GE(video, 0);
    EXPECT_GE(probed.streamOf("aac"), 0);
    // Every frame written decodes. How many there are depends on the load:
    // a busy machine captures behind the cadence, with the frames' times
    // still right.
    EXPECT_EQ(static_cast<size_t>(probed.decodedVideoFrames), probed.packetsOf(video).size());
    EXPECT_GT(probed.decodedVideoFrames, 10);
    EXPECT_EQ(probed.decodeErrors, 0);
    EXPECT_GT(platform::mediaDuration(file), 1.5);
}

// A logout or a closed terminal (SIGTERM, SIGHUP) or Ctrl-C while the
// window records: the program ends as if the window was closed, and the file
// is finished and plays. The signal is raised in this process, whose event
// loop runs as the program's does.
TEST_F(StartToFileTest, AStopSignalEndsTheProgramWithAFinishedFile) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        if (!delegate) {
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        StopSignals stopSignals;
        ASSERT_TRUE(stopSignals.ok());
        QObject::connect(&stopSignals, &StopSignals::received, qApp, &QApplication::quit);
        recordUntil(QStringLiteral("00:00:02"));
        const std::string file = recorder->filePath();
        QTimer::singleShot(0, [signal] { raise(signal); });
        QApplication::exec();  // until the signal's quit
        delegate.reset();      // as the program's end does

        const test::ProbedFile probed = test::probeFile(file);
        ASSERT_EQ(probed.error, "") << file;
        EXPECT_GT(probed.decodedVideoFrames, 10);
        EXPECT_GT(platform::mediaDuration(file), 1.5);
        TearDown();
    }
}

}  // namespace
}  // namespace trevalo
