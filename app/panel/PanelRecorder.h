// What the record panel needs from the screen recorder, so that tests can
// replace it with a fake.
#pragma once

#include <string>

#include "DisplayCapture.h"
#include "RecordingFailure.h"

namespace trevalo {

class PanelRecorder {
  public:
    virtual ~PanelRecorder() = default;

    // Starts a recording; false when it could not start (see lastError).
    // Main thread.
    virtual bool startRecordingScreen() = 0;

    // Asks the running recording to stop; returns at once. Any thread.
    virtual void stopRecordingScreen() = 0;

    // Why the last start failed. Main thread.
    virtual std::string lastError() const = 0;

    // Why the last start failed or the last recording stopped early; empty
    // when neither happened. Any thread.
    virtual RecordingFailure lastFailure() const { return {}; }

    // The current or last recording's file; empty when there is none. Main
    // thread.
    virtual std::string filePath() const { return {}; }

    // Pauses (true) or resumes the running recording. Any thread.
    virtual void setPaused(bool /*paused*/) {}

    // What the next recordings take: the whole screen, a region or a
    // window. Main thread, between recordings.
    virtual void setArea(const platform::DisplayCapture::Source& /*area*/) {}
};

}  // namespace trevalo
