// The record control panel screen: orientation and quality buttons, what is
// recorded (the whole screen, a region drawn over the screen or a window
// picked by a click), the big
// start/stop button with the pause button beside it, the recorded time, the tip and live-broadcast
// dialogs. A thin screen over RecordPanelLogic.
#pragma once

#include <memory>

#include "BaseViewController.h"
#include "RecordPanelLogic.h"
#include "RecordPanelView.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace trevalo {

class ControllerTabView : public BaseViewController, private RecordPanelView {
    Q_OBJECT

  public:
    static inline const QString kLiveMessage = QStringLiteral(
        "亲，可以联系我们帮您开通直播权限哦，与小伙伴实时分享你的精彩，赶紧联系吧(=^_^=)");

    // Main thread. Builds the screen and loads the panel (settings, failure
    // observer). The parent owns the screen; the screen owns its logic.
    explicit ControllerTabView(RecordPanelLogic::Dependencies deps = {}, QWidget* parent = nullptr);
    ~ControllerTabView() override;

    // Main thread; refreshes the buttons and the time label.
    void viewWillAppear() override;

    // Main thread. The one-second tick (the timer calls it; tests may too).
    void updateTimeLabel();

    // Main thread. The panel's logic, owned by the screen.
    RecordPanelLogic& logic() { return *logic_; }

    // Main thread. The widgets, owned by the screen.
    QPushButton* potraitBtn() const { return potraitBtn_; }
    QPushButton* landscapeBtn() const { return landscapeBtn_; }
    QPushButton* localWay() const { return localWay_; }
    QPushButton* liveWay() const { return liveWay_; }
    QPushButton* commonQuality() const { return commonQuality_; }
    QPushButton* bestQuality() const { return bestQuality_; }
    QPushButton* screenArea() const { return screenArea_; }
    QPushButton* regionArea() const { return regionArea_; }
    QPushButton* windowArea() const { return windowArea_; }
    QLabel* areaLabel() const { return areaLabel_; }
    QPushButton* systemSound() const { return systemSound_; }
    QPushButton* controllerBtn() const { return controllerBtn_; }
    QPushButton* pauseBtn() const { return pauseBtn_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QTimer* countTimer() const { return countTimer_; }
    bool isIndicatorAnimating() const;

  signals:
    // The button took the stop look (true) or the start look (false).
    void recordingChanged(bool recording);
    // The pause button took the resume look (true) or the pause look.
    void pausedChanged(bool paused);
    // The region overlay is on the screen (tests draw on it).
    void areaPickerShown(QWidget* picker);
    // The time label shows `text`.
    void timeTextChanged(const QString& text);

  private:
    // RecordPanelView
    void updateControllerBtn(bool recording) override;
    void setControllerEnabled(bool enabled) override;
    void updatePauseBtn(bool recording, bool paused) override;
    void setIndicatorAnimating(bool animating) override;
    void setTimeText(const std::string& text) override;
    void setTicking(bool ticking) override;
    void blinkTimeLabel() override;
    void vibrate() override;
    void showTipDialog() override;
    void showStartFailure(const std::string& message) override;
    void showStopFailure(const std::string& message) override;

    void refreshSelection();
    // The region or window choice: the window steps aside while the user
    // draws or clicks, and comes back after.
    void pickRegion();
    void pickWindow();
    void areaPicked(const platform::DisplayCapture::Source* area, const QString& why);

    QPushButton* potraitBtn_;
    QPushButton* landscapeBtn_;
    QPushButton* localWay_;
    QPushButton* liveWay_;
    QPushButton* commonQuality_;
    QPushButton* bestQuality_;
    QPushButton* screenArea_;
    QPushButton* regionArea_;
    QPushButton* windowArea_;
    QLabel* areaLabel_;
    QPushButton* systemSound_;
    bool topWasVisible_ = false;
    QPushButton* controllerBtn_;
    QPushButton* pauseBtn_;
    QProgressBar* indicatorView_;
    QLabel* timeLabel_;
    QTimer* countTimer_;
    QTimer* blinkTimer_;
    int blinkSteps_ = 0;
    std::unique_ptr<RecordPanelLogic> logic_;
};

}  // namespace trevalo
