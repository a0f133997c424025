// Fakes for the panel tests: a recorder, a usage sink and a notifier that
// remember their calls, and the settings on a temporary file.
#pragma once

#include <QApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PanelNotifier.h"
#include "PanelRecorder.h"
#include "RecordPanelLogic.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "UsageEventSink.h"

namespace trevalo::test {

class FakeRecorder : public PanelRecorder {
  public:
    bool startRecordingScreen() override {
        ++starts;
        return startResult;
    }
    void stopRecordingScreen() override { ++stops; }
    std::string lastError() const override { return error; }
    RecordingFailure lastFailure() const override { return failure; }
    std::string filePath() const override { return path; }
    void setPaused(bool p) override { pauses.push_back(p); }
    void setArea(const platform::DisplayCapture::Source& a) override { area = a; }

    bool startResult = true;
    std::string error;
    RecordingFailure failure;  // set before a failure is posted
    std::string path;
    int starts = 0;
    std::atomic<int> stops{0};
    std::vector<bool> pauses;               // each setPaused, in order
    platform::DisplayCapture::Source area;  // the last setArea
};

class FakeUsage : public UsageEventSink {
  public:
    void addEvent(const std::string& id, int type) override {
        std::lock_guard lock(mutex);
        events.emplace_back(id, type);
    }
    void autoSend() override { ++sends; }

    std::mutex mutex;
    std::vector<std::pair<std::string, int>> events;
    std::atomic<int> sends{0};
};

class FakeNotifier : public PanelNotifier {
  public:
    void present(const std::string& body) override { bodies.push_back(body); }
    std::vector<std::string> bodies;
};

// Settings on a temporary file and the fakes, ready to build a panel.
struct PanelFixture {
    TempDir dir;
    SettingsStore settings{dir / "settings.ini"};
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeUsage> usage = std::make_shared<FakeUsage>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();

    // The background part of a stop runs at once on the calling thread, so
    // only the main-queue completion is left to the event loop.
    RecordPanelLogic::Dependencies deps() {
        return {&settings, recorder, usage, notifier, [](std::function<void()> t) { t(); }};
    }
};

// Runs the tasks queued to the main thread (and the ones they queue).
inline void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace trevalo::test
