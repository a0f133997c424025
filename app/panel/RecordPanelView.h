// What the panel's logic asks of its screen. Every call comes on the main
// thread; the defaults do nothing.
#pragma once

#include <string>

namespace trevalo {

class RecordPanelView {
  public:
    virtual ~RecordPanelView() = default;

    // The start look (false, "开 始") or the stop look (true, "停 止").
    virtual void updateControllerBtn(bool /*recording*/) {}
    virtual void setControllerEnabled(bool /*enabled*/) {}
    // The pause button: shown while recording (recording), with the resume
    // look ("继 续") while paused and the pause look ("暂 停") otherwise.
    virtual void updatePauseBtn(bool /*recording*/, bool /*paused*/) {}
    virtual void setIndicatorAnimating(bool /*animating*/) {}
    virtual void setTimeText(const std::string& /*text*/) {}
    // Starts or stops the one-second tick that calls RecordPanelLogic::tick.
    virtual void setTicking(bool /*ticking*/) {}
    // The blink of the time label after a stop and the short vibration.
    virtual void blinkTimeLabel() {}
    virtual void vibrate() {}
    // The one-time AssistiveTouch tip; its answer goes to answerTip.
    virtual void showTipDialog() {}
    // A recording could not start.
    virtual void showStartFailure(const std::string& /*message*/) {}
    // A recording stopped early; the message says why.
    virtual void showStopFailure(const std::string& /*message*/) {}
};

}  // namespace trevalo
