// The application's screen recorder behind the panel's recorder interface.
#pragma once

#include <memory>
#include <string>

#include "CSScreenRecorder.h"
#include "PanelRecorder.h"

namespace trevalo {

class RecorderBridge : public PanelRecorder {
  public:
    // Main thread. Creates and owns the one recorder of the panel.
    RecorderBridge();
    // Main thread. Takes ownership of `recorder` (must not be null).
    explicit RecorderBridge(std::unique_ptr<CSScreenRecorder> recorder);

    bool startRecordingScreen() override;
    void stopRecordingScreen() override;
    std::string lastError() const override;
    RecordingFailure lastFailure() const override;
    std::string filePath() const override;
    void setPaused(bool paused) override;
    void setArea(const platform::DisplayCapture::Source& area) override;

    // Main thread. The wrapped recorder, owned by the bridge.
    CSScreenRecorder& recorder() { return *recorder_; }

  private:
    std::unique_ptr<CSScreenRecorder> recorder_;
};

}  // namespace trevalo
