// A private X display with a moving scene and a private sound server with a
// 440 Hz microphone, for end-to-end recordings.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CSScreenRecorder.h"
#include "PulseServer.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace trevalo::test {

class RecorderTest : public ::testing::Test {
  protected:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 720;

    void SetUp() override;
    void TearDown() override;

    // Options of a recorder writing into the test's folders.
    CSScreenRecorder::Options options(const std::string& profile = "desktop");

    // Starts the scene program on the display (extra arguments such as --flash).
    void startScene(const std::vector<std::string>& extra = {});

    // Records for `length` and waits until the file is finished.
    void record(CSScreenRecorder& recorder, std::chrono::milliseconds length);

    // Something done on the test thread at a time after the recording started.
    struct TimedAction {
        std::chrono::milliseconds at;
        std::function<void()> action;
    };
    // Records for `length` (from the return of the start), running the
    // actions, in order of time, while it records.
    void record(CSScreenRecorder& recorder, std::chrono::milliseconds length,
                const std::vector<TimedAction>& actions);

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<PulseServer> pulse_;
    std::unique_ptr<ScopedProcess> scene_;
    TempDir dir_{"recorder"};
    SettingsStore settings_{dir_ / "settings.ini"};
};

}  // namespace trevalo::test
