// The record panel's state and rules, without any widget: orientation and
// quality choice, the start/stop button with the one-time tip, the pause
// button, the recorded time with the automatic stop after two hours, and
// the answer to the failure notification. All state lives on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "DisplayCapture.h"
#include "NotificationCenter.h"
#include "RecordingFailure.h"

namespace trevalo {

class PanelNotifier;
class PanelRecorder;
class RecordPanelView;
class SettingsStore;
class UsageEventSink;

class RecordPanelLogic {
  public:
    // Runs a task off the main thread (default: dispatch::asyncGlobal).
    using Runner = std::function<void(std::function<void()>)>;

    struct Dependencies {
        SettingsStore* settings = nullptr;        // null: SettingsStore::standard()
        std::shared_ptr<PanelRecorder> recorder;  // null: a new CSScreenRecorder
        std::shared_ptr<UsageEventSink> usage;    // null: the default sink
        std::shared_ptr<PanelNotifier> notifier;  // null: local notifications
        Runner background;                        // empty: dispatch::asyncGlobal
    };

    static constexpr int kAutoStopSeconds = 7200;
    static inline const std::string kTipTitle = "提示";
    static inline const std::string kTipMessage =
        "为避免录制的视频黑屏，请先开启AssistiveTouch，方法：设置->通用->辅助功能->"
        "AssistiveTouch->打开";
    static inline const std::string kTipDone = "已开启";      // index 0
    static inline const std::string kTipSettings = "去设置";  // index 1
    static inline const std::string kAutoStopText =
        "Trevalo已自动为你保存当前录制内容，正在关闭中...";
    static inline const std::string kCrashText = "Trevalo异常终止了，亲请重启下接着来吧！";
    // The window being recorded was closed: the recording ends normally.
    static inline const std::string kWindowClosedText = "录制的窗口已关闭，录制已结束并保存";
    // The sound of a running recording; the cause follows in brackets.
    static inline const std::string kNoSoundText = "没有可用的麦克风，本次录制没有声音";
    static inline const std::string kSoundLostText = "声音服务已断开，恢复后继续录音";

    // Main thread. Shares the recorder, sink and notifier; `view` is not
    // owned and must outlive the logic (null: no screen).
    RecordPanelLogic(Dependencies deps, RecordPanelView* view);
    // Main thread. Removes the failure observer; stops nothing.
    ~RecordPanelLogic();
    RecordPanelLogic(const RecordPanelLogic&) = delete;
    RecordPanelLogic& operator=(const RecordPanelLogic&) = delete;

    // Main thread, once, when the screen is built: reads the settings and
    // observes the failure notification.
    void load();
    // Main thread, each time the screen is shown: refreshes the button and
    // the time label.
    void willAppear();

    // Main thread. The choices of the orientation and quality buttons.
    void setLandscape(bool landscape) { isLandscape_ = landscape; }
    void setBestQuality(bool best) { isBestQuality_ = best; }
    // Main thread. Whether the computer's own sound is mixed in.
    void setSystemSound(bool on) { isSystemSound_ = on; }
    bool isSystemSound() const { return isSystemSound_; }
    // Main thread. What the next recordings take (default: the whole
    // screen), and its text for the panel: "全屏", "区域 X,Y W×H" or
    // "窗口 0xID".
    void setArea(const platform::DisplayCapture::Source& area) { area_ = area; }
    const platform::DisplayCapture::Source& area() const { return area_; }
    std::string areaText() const;

    // Main thread. The start/stop button: stops, starts, or asks the view
    // for the tip.
    void controllerClick();
    // Main thread. The pause button: pauses or resumes the running
    // recording; nothing while none runs or it is stopping.
    void pauseClick();
    // Main thread. The tip's answer: 1 ("去设置") keeps the tip; any other
    // index ("已开启") hides it for good and starts.
    void answerTip(int index);

    // Main thread. Starts a recording.
    void openRecorder();
    // Any thread. Stops the running recording (an empty stop when idle);
    // the panel is idle again once the main thread has run the completion.
    void stopRecordingTaskAsync();
    // Main thread. The one-second tick of a running recording; a paused
    // second does not count.
    void tick();
    // Any thread (the posting thread of the failure notification): takes the
    // recorder's cause there and hands it to the main thread in one call.
    void handleCrashEvent();
    // Main thread. Tells the user why the recording stopped and stops it.
    void handleFailure(const RecordingFailure& failure);
    // Main thread. Tells the user, with the cause, that the recording has no
    // sound (lost: false) or lost it for a while (true).
    void handleSoundEvent(bool lost, const std::string& why);

    // Main thread. The panel's state.
    bool isRecording() const { return isRecording_; }
    bool isStopping() const { return isStopping_; }
    bool isPaused() const { return isPaused_; }
    bool isLandscape() const { return isLandscape_; }
    bool isBestQuality() const { return isBestQuality_; }
    int totalTimes() const { return totalTimes_; }
    const std::string& actionUUID() const { return actionUUID_; }
    // Main thread. The current or last recording's file; empty when none.
    std::string filePath() const;

  private:
    void stopOnMain();
    void finishStop();
    SettingsStore& settings() const;

    Dependencies deps_;
    RecordPanelView* view_;
    // Held by the logic only; tasks queued elsewhere check it is still alive.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    NotificationCenter::Token crashToken_ = 0;

    bool isRecording_ = false;
    bool isStopping_ = false;
    bool isPaused_ = false;
    bool isSystemSound_ = false;
    platform::DisplayCapture::Source area_;
    bool isLandscape_ = false;
    bool isBestQuality_ = false;
    bool ticking_ = false;
    int totalTimes_ = 0;
    std::string actionUUID_;
};

}  // namespace trevalo
