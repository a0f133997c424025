/*
 * Builds the record panel's widgets and forwards their clicks to a RecordPanelLogic it owns, while
 * implementing RecordPanelView so that the logic can drive buttons, timers and dialogs in return.
 * The selection buttons are not grouped: refreshSelection re-derives every checked state from the
 * logic after each change, so the logic alone holds the choice. Region and window picks hide the
 * top window, collect the area through AreaPicker or WindowPicker, and come back through
 * areaPicked, which restores the window. Two timers run here: a one-second counter that calls the
 * logic's tick, and a blink timer that fades the time label.
 */
#include "ControllerTabView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "AreaPicker.h"
#include "Dispatch.h"
#include "WindowPicker.h"

namespace trevalo {

namespace {

// Checkable but not auto-exclusive: which button of a pair is checked is set only by
// refreshSelection, from the logic's state.
QPushButton* selectable(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setAutoExclusive(false);
    // The selected choice of each pair in the selected colour.
    b->setStyleSheet(
        QStringLiteral("QPushButton { padding: 8px; border: 1px solid #c8c8cc;"
                       " border-radius: 6px; background: white; }"
                       "QPushButton:checked { background: #00b04f; color: white;"
                       " border-color: #00b04f; }"));
    return b;
}

// The blink: opacity 1 → 0 → 1 in 0.5 s each way, three times.
constexpr int kBlinkStepMs = 500;
// Six half-second steps: odd steps set opacity 0 and even steps 1, so the label ends visible after
// three one-second blinks.
constexpr int kBlinkSteps = 6;
// How long the window is given to leave the screen before it is pictured,
// and how long a window pick waits for the click.
constexpr int kStepAsideMs = 250;
constexpr int kPickLimitMs = 60000;

}  // namespace

ControllerTabView::ControllerTabView(RecordPanelLogic::Dependencies deps, QWidget* parent)
    : BaseViewController(parent) {
    potraitBtn_ = selectable(QStringLiteral("竖屏"), this);
    landscapeBtn_ = selectable(QStringLiteral("横屏"), this);
    localWay_ = selectable(QStringLiteral("本地录制"), this);
    liveWay_ = selectable(QStringLiteral("直播"), this);
    commonQuality_ = selectable(QStringLiteral("普通"), this);
    bestQuality_ = selectable(QStringLiteral("超清"), this);
    screenArea_ = selectable(QStringLiteral("全屏"), this);
    regionArea_ = selectable(QStringLiteral("区域"), this);
    windowArea_ = selectable(QStringLiteral("窗口"), this);
    areaLabel_ = new QLabel(this);
    systemSound_ = selectable(QStringLiteral("同时录制电脑声音"), this);
    areaLabel_->setAlignment(Qt::AlignCenter);
    // Local is checked from the start, and its click handler keeps it checked.
    localWay_->setChecked(true);
    controllerBtn_ = new QPushButton(this);
    controllerBtn_->setMinimumSize(160, 160);
    // A smaller round button to the right of the big one, while recording.
    pauseBtn_ = new QPushButton(this);
    pauseBtn_->setFixedSize(72, 72);
    pauseBtn_->hide();
    indicatorView_ = new QProgressBar(this);
    // A range of 0..0 gives QProgressBar an indeterminate animation; the bar is shown only while
    // the logic runs a stop.
    indicatorView_->setRange(0, 0);  // busy look
    indicatorView_->setTextVisible(false);
    indicatorView_->hide();
    timeLabel_ = new QLabel(this);
    timeLabel_->setAlignment(Qt::AlignCenter);
    // The blink handler and blinkTimeLabel both cast graphicsEffect() back to this opacity effect,
    // so it must stay the label's effect.
    timeLabel_->setGraphicsEffect(new QGraphicsOpacityEffect(timeLabel_));
    countTimer_ = new QTimer(this);
    countTimer_->setInterval(1000);
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(kBlinkStepMs);

    auto* layout = new QVBoxLayout(this);
    auto* orientation = new QHBoxLayout;
    orientation->addWidget(potraitBtn_);
    orientation->addWidget(landscapeBtn_);
    auto* way = new QHBoxLayout;
    way->addWidget(localWay_);
    way->addWidget(liveWay_);
    auto* quality = new QHBoxLayout;
    quality->addWidget(commonQuality_);
    quality->addWidget(bestQuality_);
    auto* area = new QHBoxLayout;
    area->addWidget(screenArea_);
    area->addWidget(regionArea_);
    area->addWidget(windowArea_);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addLayout(orientation);
    layout->addLayout(way);
    layout->addLayout(quality);
    layout->addLayout(area);
    layout->addWidget(areaLabel_);
    layout->addWidget(systemSound_);
    layout->addStretch(2);
    layout->addWidget(timeLabel_);
    layout->addSpacing(24);
    // The big button stays in the middle: an empty place of the pause
    // button's size balances it on the left.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addSpacing(72 + 16);
    buttons->addWidget(controllerBtn_);
    buttons->addSpacing(16);
    auto* pausePlace = new QWidget(this);
    pausePlace->setFixedSize(72, 72);
    // The pause button sits inside a fixed 72 × 72 holder, so hiding it keeps its space and the
    // big button does not shift when a recording starts.
    pauseBtn_->setParent(pausePlace);
    buttons->addWidget(pausePlace, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(indicatorView_);
    layout->addStretch(3);

    QFont timeFont = timeLabel_->font();
    timeFont.setPointSize(28);
    timeLabel_->setFont(timeFont);
    QFont buttonFont = controllerBtn_->font();
    buttonFont.setPointSize(20);
    controllerBtn_->setFont(buttonFont);
    buttonFont.setPointSize(12);
    pauseBtn_->setFont(buttonFont);

    // Each selection handler updates the logic, then refreshSelection re-checks the pair; a click
    // on the button already selected would otherwise leave it unchecked.
    connect(potraitBtn_, &QPushButton::clicked, this, [this] {
        logic_->setLandscape(false);
        refreshSelection();
    });
    connect(landscapeBtn_, &QPushButton::clicked, this, [this] {
        logic_->setLandscape(true);
        refreshSelection();
    });
    connect(commonQuality_, &QPushButton::clicked, this, [this] {
        logic_->setBestQuality(false);
        refreshSelection();
    });
    connect(bestQuality_, &QPushButton::clicked, this, [this] {
        logic_->setBestQuality(true);
        refreshSelection();
    });
    connect(screenArea_, &QPushButton::clicked, this, [this] {
        logic_->setArea({});
        refreshSelection();
    });
    // The new value is taken from the logic, not from the button, whose checked state has already
    // flipped on the click.
    connect(systemSound_, &QPushButton::clicked, this, [this] {
        logic_->setSystemSound(!logic_->isSystemSound());
        refreshSelection();
    });
    connect(regionArea_, &QPushButton::clicked, this, &ControllerTabView::pickRegion);
    connect(windowArea_, &QPushButton::clicked, this, &ControllerTabView::pickWindow);
    // Local recording is the only mode.
    connect(localWay_, &QPushButton::clicked, this, [this] { localWay_->setChecked(true); });
    // The live button never stays checked: its click unchecks it at once and only shows the
    // message, with one button and an answer that does nothing.
    connect(liveWay_, &QPushButton::clicked, this, [this] {
        liveWay_->setChecked(false);
        showCustomDialog(QString(), kLiveMessage, QStringLiteral("知道了"), QString(), [](int) {});
    });
    connect(controllerBtn_, &QPushButton::clicked, this, [this] { logic_->controllerClick(); });
    connect(pauseBtn_, &QPushButton::clicked, this, [this] { logic_->pauseClick(); });
    connect(countTimer_, &QTimer::timeout, this, &ControllerTabView::updateTimeLabel);
    // blinkSteps_ counts up from the 0 that blinkTimeLabel sets; the timer stops itself at step 6,
    // with the opacity back at 1.
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(timeLabel_->graphicsEffect());
        ++blinkSteps_;
        effect->setOpacity(blinkSteps_ % 2 == 1 ? 0.0 : 1.0);
        if (blinkSteps_ >= kBlinkSteps) blinkTimer_->stop();
    });

    // The logic is created after every widget, because viewWillAppear below reaches the buttons
    // and labels through its callbacks, and refreshSelection dereferences logic_.
    RecordPanelView* view = this;
    logic_ = std::make_unique<RecordPanelLogic>(std::move(deps), view);
    logic_->load();
    viewWillAppear();
}

ControllerTabView::~ControllerTabView() {
    // The logic calls back into the screen: end it first.
    logic_.reset();
}

// The refresh comes first so that the buttons match the loaded settings; then the logic sets the
// start/stop look and, when idle, a zero time.
void ControllerTabView::viewWillAppear() {
    refreshSelection();
    logic_->willAppear();
}

void ControllerTabView::updateTimeLabel() {
    logic_->tick();
}

// True while the busy bar shows, which is from the start of a stop until finishStop.
bool ControllerTabView::isIndicatorAnimating() const {
    return !indicatorView_->isHidden();
}

void ControllerTabView::refreshSelection() {
    potraitBtn_->setChecked(!logic_->isLandscape());
    landscapeBtn_->setChecked(logic_->isLandscape());
    commonQuality_->setChecked(!logic_->isBestQuality());
    bestQuality_->setChecked(logic_->isBestQuality());
    using Kind = platform::DisplayCapture::Source::Kind;
    const Kind kind = logic_->area().kind;
    // Exactly one of the three area buttons is checked, chosen by the kind of the logic's area.
    screenArea_->setChecked(kind == Kind::Screen);
    regionArea_->setChecked(kind == Kind::Region);
    windowArea_->setChecked(kind == Kind::Window);
    areaLabel_->setText(QString::fromStdString(logic_->areaText()));
    systemSound_->setChecked(logic_->isSystemSound());
    // The choice holds from the next start on.
    for (QPushButton* b : {screenArea_, regionArea_, windowArea_, systemSound_})
        b->setEnabled(!logic_->isRecording() && !logic_->isStopping());
}

void ControllerTabView::pickRegion() {
    refreshSelection();  // the buttons keep the choice until one is made
    QWidget* top = window();
    // The window's visibility is remembered so that areaPicked shows it again only if it was
    // showing before the pick.
    topWasVisible_ = top->isVisible();
    top->hide();
    // The window is gone from the screen before its picture is taken.
    QTimer::singleShot(kStepAsideMs, this, [this] {
        QScreen* screen =
            window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
        // grabWindow(0) pictures the whole screen; when it yields nothing, the overlay shows black
        // at the screen's device-pixel size so the pick still works.
        QPixmap shot = screen->grabWindow(0);
        const double ratio = screen->devicePixelRatio();
        if (shot.isNull()) {
            shot = QPixmap(screen->geometry().size() * ratio);
            shot.fill(Qt::black);
        }
        // The picture's pixels are the X screen's, from the screen's corner.
        const QPoint origin = screen->geometry().topLeft() * ratio;
        // The overlay has no parent, so it is its own top-level window; it deletes itself when
        // closed.
        auto* picker = new AreaPicker(shot);
        // The geometry is in logical pixels while the picture is in device pixels;
        // AreaPicker::toScreen scales between the two.
        picker->setGeometry(screen->geometry());
        connect(picker, &AreaPicker::picked, this, [this, origin](const QRect& r) {
            platform::DisplayCapture::Source area;
            area.kind = platform::DisplayCapture::Source::Kind::Region;
            // The region is relative to this screen's picture, so the screen's offset is added.
            // Example: with ratio 2 and a screen at (1920,0), a region at x 100 becomes x 3940.
            area.x = r.x() + origin.x();
            area.y = r.y() + origin.y();
            area.width = r.width();
            area.height = r.height();
            areaPicked(&area, {});
        });
        // A cancel passes no area and no message, so only the window comes back.
        connect(picker, &AreaPicker::cancelled, this, [this] { areaPicked(nullptr, {}); });
        picker->showFullScreen();
        picker->activateWindow();
        emit areaPickerShown(picker);
    });
}

void ControllerTabView::pickWindow() {
    refreshSelection();
    QWidget* top = window();
    topWasVisible_ = top->isVisible();
    top->hide();
    areaLabel_->setText(QStringLiteral("点击要录制的窗口，Esc 取消"));
    // DISPLAY is read on the main thread and copied into the task; when it is unset, an empty
    // string is passed.
    const char* env = std::getenv("DISPLAY");
    // The QPointer lets the reply see that the screen was destroyed while the pick waited, which
    // may be up to a minute.
    QPointer<ControllerTabView> self(this);
    // The pick blocks until a click, Escape or kPickLimitMs, so it runs off the main thread and
    // posts its result back to the main thread.
    dispatch::asyncGlobal([self, display = std::string(env ? env : "")] {
        std::string why;
        const auto picked = platform::WindowPicker::pick(display, nullptr, kPickLimitMs, &why);
        dispatch::asyncMain([self, picked, why] {
            if (!self) return;
            platform::DisplayCapture::Source area;
            area.kind = platform::DisplayCapture::Source::Kind::Window;
            area.window = picked.value_or(0);
            // A reason of exactly "cancelled" becomes no message, so the user's own cancel shows
            // no alert; any other reason is shown, with or without a window.
            self->areaPicked(picked ? &area : nullptr,
                             why == "cancelled" ? QString() : QString::fromStdString(why));
        });
    });
}

// The area is applied only when one was picked; the window returns only if it was visible before,
// and an empty why shows no alert.
void ControllerTabView::areaPicked(const platform::DisplayCapture::Source* area,
                                   const QString& why) {
    if (area) logic_->setArea(*area);
    if (topWasVisible_) window()->show();
    refreshSelection();
    if (!why.isEmpty()) showAlertView(why);
}

// Called by the logic. It also refreshes the selection, because the area and sound buttons are
// enabled only outside a recording or a stop.
void ControllerTabView::updateControllerBtn(bool recording) {
    controllerBtn_->setText(recording ? QStringLiteral("停 止") : QStringLiteral("开 始"));
    controllerBtn_->setStyleSheet(recording
                                      ? QStringLiteral("QPushButton { background: #d9363e; "
                                                       "color: white; border-radius: 80px; }")
                                      : QStringLiteral("QPushButton { background: #2a9d5c; "
                                                       "color: white; border-radius: 80px; }"));
    refreshSelection();
    emit recordingChanged(recording);
}

void ControllerTabView::setControllerEnabled(bool enabled) {
    controllerBtn_->setEnabled(enabled);
}

// The pause button is visible only while recording, and its text and colour show what the next
// click will do.
void ControllerTabView::updatePauseBtn(bool recording, bool paused) {
    pauseBtn_->setVisible(recording);
    pauseBtn_->setText(paused ? QStringLiteral("继 续") : QStringLiteral("暂 停"));
    pauseBtn_->setStyleSheet(paused ? QStringLiteral("QPushButton { background: #2a9d5c; "
                                                     "color: white; border-radius: 36px; }")
                                    : QStringLiteral("QPushButton { background: #f0a020; "
                                                     "color: white; border-radius: 36px; }"));
    emit pausedChanged(paused);
}

void ControllerTabView::setIndicatorAnimating(bool animating) {
    indicatorView_->setVisible(animating);
}

void ControllerTabView::setTimeText(const std::string& text) {
    timeLabel_->setText(QString::fromStdString(text));
    emit timeTextChanged(timeLabel_->text());
}

// Each timeout of the one-second timer reaches the logic's tick through updateTimeLabel.
void ControllerTabView::setTicking(bool ticking) {
    if (ticking)
        countTimer_->start();
    else
        countTimer_->stop();
}

// A blink restarts from step 0 at full opacity, so a blink called during another one starts over.
void ControllerTabView::blinkTimeLabel() {
    blinkSteps_ = 0;
    static_cast<QGraphicsOpacityEffect*>(timeLabel_->graphicsEffect())->setOpacity(1.0);
    blinkTimer_->start();
}

// On the desktop, vibrate is a system beep.
void ControllerTabView::vibrate() {
    QApplication::beep();
}

// The dialog's answer index goes to answerTip: 1 keeps the tip and starts nothing, and any other
// index hides the tip from then on and starts recording.
void ControllerTabView::showTipDialog() {
    showCustomDialog(QString::fromStdString(RecordPanelLogic::kTipTitle),
                     QString::fromStdString(RecordPanelLogic::kTipMessage),
                     QString::fromStdString(RecordPanelLogic::kTipDone),
                     QString::fromStdString(RecordPanelLogic::kTipSettings),
                     [this](int index) { logic_->answerTip(index); });
}

void ControllerTabView::showStartFailure(const std::string& message) {
    showAlertView(QString::fromStdString(message));
}

// A failure that stopped a recording gets a prefix; a failure to start shows the bare message.
void ControllerTabView::showStopFailure(const std::string& message) {
    showAlertView(QStringLiteral("录制已停止：") + QString::fromStdString(message));
}

}  // namespace trevalo
