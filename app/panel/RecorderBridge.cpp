/*
 * Forwards every PanelRecorder call to one CSScreenRecorder that the bridge owns. The default
 * constructor creates that recorder and the other constructor takes one over. The bridge keeps no
 * state of its own, so its answers are the recorder's answers.
 */
#include "RecorderBridge.h"

namespace trevalo {

RecorderBridge::RecorderBridge() : recorder_(std::make_unique<CSScreenRecorder>()) {}

RecorderBridge::RecorderBridge(std::unique_ptr<CSScreenRecorder> recorder)
    : recorder_(std::move(recorder)) {}

bool RecorderBridge::startRecordingScreen() {
    return recorder_->startRecordingScreen();
}

void RecorderBridge::stopRecordingScreen() {
    recorder_->stopRecordingScreen();
}

std::string RecorderBridge::lastError() const {
    return recorder_->lastError();
}

RecordingFailure RecorderBridge::lastFailure() const {
    return recorder_->lastFailure();
}

std::string RecorderBridge::filePath() const {
    return recorder_->filePath();
}

void RecorderBridge::setArea(const platform::DisplayCapture::Source& area) {
    recorder_->setArea(area);
}

// One flag maps onto two recorder calls: true pauses and false resumes. Nothing here checks
// whether a recording is running.
void RecorderBridge::setPaused(bool paused) {
    if (paused) {
        recorder_->pauseRecording();
    } else {
        recorder_->resumeRecording();
    }
}

}  // namespace trevalo
