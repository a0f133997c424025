/*
 * Holds the record panel's state and runs its recording cycle against a PanelRecorder, reporting
 * through a RecordPanelView and never touching widgets itself. Missing dependencies are filled
 * with the real recorder, usage sink, notifier and a background queue, and a missing view is
 * replaced by a shared default one. A start runs controllerClick, then the tip or openRecorder,
 * then the recorder. A stop runs stopOnMain, then a background task that stops the recorder and
 * sends the usage event, then finishStop on the main thread. Posted callbacks hold a weak_ptr to
 * alive_, so work that outlives the logic does nothing.
 */
#include "RecordPanelLogic.h"

#include <cstdio>
#include <random>

#include "CSScreenRecorder.h"
#include "Dispatch.h"
#include "PanelNotifier.h"
#include "PanelRecorder.h"
#include "RecordPanelView.h"
#include "RecorderBridge.h"
#include "SettingsStore.h"
#include "UsageEventSink.h"
#include "Utils.h"

namespace trevalo {

namespace {

// A shared default view, used when none is given, so view_ is never null.
RecordPanelView& noView() {
    static RecordPanelView none;
    return none;
}

// A random UUID (version 4) in its 36-character text form.
std::string newUuid() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    // Two 64-bit draws fill the 16 bytes, lowest byte first.
    for (int i = 0; i < 16; i += 8) {
        const uint64_t v = rng();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    // Sets the version nibble to 4 and the top two variant bits to binary 10.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace

RecordPanelLogic::RecordPanelLogic(Dependencies deps, RecordPanelView* view)
    : deps_(std::move(deps)), view_(view ? view : &noView()) {
    // Only the default recorder gets the sound callback; a recorder that is passed in reports no
    // sound events here.
    if (!deps_.recorder) {
        CSScreenRecorder::Options options;
        options.settings = deps_.settings;
        std::weak_ptr<int> alive = alive_;
        // The event is posted to the main thread and checked against alive there, so an event that
        // arrives after the logic is gone is dropped.
        options.onSound = [this, alive](AudioOperation::Event event, const std::string& why) {
            const bool lost = event == AudioOperation::Event::Lost;
            dispatch::asyncMain([this, alive, lost, why] {
                if (alive.lock()) handleSoundEvent(lost, why);
            });
        };
        deps_.recorder =
            std::make_shared<RecorderBridge>(std::make_unique<CSScreenRecorder>(options));
    }
    if (!deps_.usage) deps_.usage = std::make_shared<UsageEventSink>();
    if (!deps_.notifier) deps_.notifier = std::make_shared<PanelNotifier>();
    if (!deps_.background)
        deps_.background = [](std::function<void()> task) {
            dispatch::asyncGlobal(std::move(task));
        };
}

RecordPanelLogic::~RecordPanelLogic() {
    if (crashToken_ != 0) NotificationCenter::defaultCenter().removeObserver(crashToken_);
}

SettingsStore& RecordPanelLogic::settings() const {
    return deps_.settings ? *deps_.settings : SettingsStore::standard();
}

// The crash observer is added only once, even if load runs again; the destructor removes it by its
// token.
void RecordPanelLogic::load() {
    if (crashToken_ == 0)
        crashToken_ = NotificationCenter::defaultCenter().addObserver(
            kCrashNotification, [this] { handleCrashEvent(); });
    isRecording_ = settings().boolForKey("is_recording");
    isLandscape_ = settings().boolForKey("record_orientation");
    // Any nonzero video_level counts as best quality; openRecorder writes back only 0 or 1.
    isBestQuality_ = settings().integerForKey("video_level") != 0;
    isSystemSound_ = settings().boolForKey("record_system_sound");
}

void RecordPanelLogic::willAppear() {
    view_->updateControllerBtn(isRecording_);
    if (!isRecording_) view_->setTimeText(Utils::timeFormat(0));
}

void RecordPanelLogic::controllerClick() {
    // Clicks during a stop are ignored; the button is disabled then as well.
    if (isStopping_) return;
    if (isRecording_)
        stopRecordingTaskAsync();
    else if (settings().boolForKey("hide_tip"))
        openRecorder();
    else
        view_->showTipDialog();
}

void RecordPanelLogic::answerTip(int index) {
    if (index == 1) {
        settings().setBool(false, "hide_tip");
        settings().synchronize();
        return;
    }
    settings().setBool(true, "hide_tip");
    settings().synchronize();
    openRecorder();
}

// The choices are saved before the start, so they are kept even when the start fails.
void RecordPanelLogic::openRecorder() {
    settings().setBool(isLandscape_, "record_orientation");
    settings().setInteger(isBestQuality_ ? 1 : 0, "video_level");
    settings().setBool(isSystemSound_, "record_system_sound");
    settings().synchronize();

    view_->setControllerEnabled(false);
    // isRecording_ is set before the start, so the selection buttons already read as recording
    // while it starts; a failed start puts it back and shows lastError.
    isRecording_ = true;
    deps_.recorder->setArea(area_);
    if (!deps_.recorder->startRecordingScreen()) {
        isRecording_ = false;
        view_->updateControllerBtn(false);
        view_->setControllerEnabled(true);
        view_->showStartFailure(deps_.recorder->lastError());
        return;
    }
    view_->updateControllerBtn(true);
    view_->setControllerEnabled(true);
    isPaused_ = false;
    view_->updatePauseBtn(true, false);

    totalTimes_ = 0;
    view_->setTimeText(Utils::timeFormat(0));
    ticking_ = true;
    view_->setTicking(true);

    // A fresh id for each recording ties its start event (0) to the stop event (1) that the
    // background task sends.
    actionUUID_ = newUuid();
    deps_.usage->addEvent(actionUUID_, 0);
}

void RecordPanelLogic::pauseClick() {
    if (!isRecording_ || isStopping_) return;
    // Only the flag flips here; tick skips counting while paused, so the shown time leaves out
    // paused seconds.
    isPaused_ = !isPaused_;
    deps_.recorder->setPaused(isPaused_);
    view_->updatePauseBtn(true, isPaused_);
}

void RecordPanelLogic::stopRecordingTaskAsync() {
    // On the main thread the stop begins at once; otherwise it is posted, and dropped if the logic
    // is gone.
    if (dispatch::isMainThread()) {
        stopOnMain();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    dispatch::asyncMain([this, alive] {
        if (alive.lock()) stopOnMain();
    });
}

void RecordPanelLogic::stopOnMain() {
    view_->setIndicatorAnimating(true);
    view_->setControllerEnabled(false);
    isStopping_ = true;
    isRecording_ = false;
    isPaused_ = false;
    view_->updatePauseBtn(false, false);
    // The event id is taken out, so a second stop finds it empty and sends no stop event.
    std::string eventId = std::move(actionUUID_);
    actionUUID_.clear();

    // The recorder and the sink are shared, so the task may outlive the logic.
    std::weak_ptr<int> alive = alive_;
    // stopRecordingScreen and the usage send run on the background queue; only finishStop touches
    // this, and only while alive still holds.
    deps_.background([this, alive, recorder = deps_.recorder, usage = deps_.usage,
                      eventId = std::move(eventId)] {
        recorder->stopRecordingScreen();
        if (!eventId.empty()) {
            usage->addEvent(eventId, 1);
            usage->autoSend();
        }
        dispatch::asyncMain([this, alive] {
            if (alive.lock()) finishStop();
        });
    });
}

void RecordPanelLogic::finishStop() {
    isStopping_ = false;
    view_->updateControllerBtn(false);
    view_->setIndicatorAnimating(false);
    view_->setControllerEnabled(true);
    // After an auto-stop ticking_ is already false, so the timer and count are left as tick set
    // them.
    if (ticking_) {
        ticking_ = false;
        view_->setTicking(false);
        totalTimes_ = 0;
    }
    // The blink and the beep come with every finished stop, whatever started it.
    view_->blinkTimeLabel();
    view_->vibrate();
}

void RecordPanelLogic::tick() {
    if (!ticking_ || isPaused_) return;
    totalTimes_ += 1;
    view_->setTimeText(Utils::timeFormat(totalTimes_));
    // The count passes the limit before the stop: with kAutoStopSeconds at N, the label shows N+1
    // seconds when the notice and the stop go out.
    if (totalTimes_ > kAutoStopSeconds) {
        // No further ticks while the stop runs.
        ticking_ = false;
        view_->setTicking(false);
        totalTimes_ = 0;
        deps_.notifier->present(kAutoStopText);
        stopRecordingTaskAsync();
    }
}

void RecordPanelLogic::handleCrashEvent() {
    // The failure is read on the notifying thread and copied to the main thread.
    RecordingFailure failure = deps_.recorder->lastFailure();
    if (dispatch::isMainThread()) {
        handleFailure(failure);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    dispatch::asyncMain([this, alive, failure = std::move(failure)] {
        if (alive.lock()) handleFailure(failure);
    });
}

void RecordPanelLogic::handleFailure(const RecordingFailure& failure) {
    // Closed gets only a notification; other failures that carry a reason also show the stop
    // alert, and an empty failure sends the plain crash text. Every case then stops the recording.
    if (failure.code == RecordingFailure::Code::Closed) {
        deps_.notifier->present(kWindowClosedText + "（" + failure.message + "）");
    } else if (failure) {
        deps_.notifier->present(kCrashText + "（" + failure.message + "）");
        view_->showStopFailure(failure.message);
    } else {
        deps_.notifier->present(kCrashText);
    }
    stopRecordingTaskAsync();
}

std::string RecordPanelLogic::areaText() const {
    using Kind = platform::DisplayCapture::Source::Kind;
    char text[96];
    // Screen, and any kind not listed, reads as the whole screen.
    switch (area_.kind) {
        case Kind::Region:
            std::snprintf(text, sizeof text, "区域 %d,%d %d×%d", area_.x, area_.y, area_.width,
                          area_.height);
            return text;
        case Kind::Window:
            // The window id is printed in hex after a cast to unsigned.
            std::snprintf(text, sizeof text, "窗口 0x%x", static_cast<unsigned>(area_.window));
            return text;
        case Kind::Screen:
            break;
    }
    return "全屏";
}

std::string RecordPanelLogic::filePath() const {
    return deps_.recorder->filePath();
}

// lost picks the lost-sound text, otherwise the no-sound text, and why is appended in brackets.
void RecordPanelLogic::handleSoundEvent(bool lost, const std::string& why) {
    deps_.notifier->present((lost ? kSoundLostText : kNoSoundText) + "（" + why + "）");
}

}  // namespace trevalo
