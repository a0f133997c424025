/*
 * Tests RecordPanelLogic against the fakes from PanelFakes.h. load() reads the panel's state from
 * SettingsStore. A stop runs its background part at once through the fixture's inline runner, and
 * its completion waits on the main-thread queue until settle() drains it.
 */
#include "RecordPanelLogic.h"

#include <gtest/gtest.h>

#include <thread>

#include "PanelFakes.h"
#include "RecordPanelView.h"

namespace trevalo {
namespace {

using test::settle;

TEST(RecordPanelLogic, ReadsItsStateFromTheSettings) {
    test::PanelFixture f;
    f.settings.setBool(true, "is_recording");
    f.settings.setBool(true, "record_orientation");
    f.settings.setInteger(2, "video_level");
    RecordPanelLogic logic(f.deps(), nullptr);
    logic.load();
    EXPECT_TRUE(logic.isRecording());
    EXPECT_TRUE(logic.isLandscape());
    EXPECT_TRUE(logic.isBestQuality());

    // Pressing the button of a recording left running stops it.
    logic.controllerClick();
    EXPECT_FALSE(logic.isRecording());
    settle();
    EXPECT_EQ(f.recorder->stops, 1);
}

TEST(RecordPanelLogic, StopFromAWorkerThreadRunsOnTheMainThread) {
    test::PanelFixture f;
    f.settings.setBool(true, "hide_tip");
    RecordPanelLogic logic(f.deps(), nullptr);
    logic.load();
    logic.controllerClick();
    ASSERT_TRUE(logic.isRecording());
    std::thread worker([&logic] { logic.stopRecordingTaskAsync(); });
    worker.join();
    // The worker's call only queues the completion, so the recording flag stays set until settle()
    // runs that completion on the main thread.
    EXPECT_TRUE(logic.isRecording());
    settle();
    EXPECT_FALSE(logic.isRecording());
    EXPECT_FALSE(logic.isStopping());
    EXPECT_EQ(f.recorder->stops, 1);
}

TEST(RecordPanelLogic, QueuedWorkIsDroppedOnceTheLogicIsGone) {
    test::PanelFixture f;
    auto logic = std::make_unique<RecordPanelLogic>(f.deps(), nullptr);
    logic->load();
    logic->stopRecordingTaskAsync();  // completion queued to the main thread
    // Destroying the logic leaves its queued completion with nothing to act on. The recorder still
    // counts one stop because the background part already ran inline when stopRecordingTaskAsync
    // was called.
    logic.reset();
    settle();
    EXPECT_EQ(f.recorder->stops, 1);
}

}  // namespace
}  // namespace trevalo
