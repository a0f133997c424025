/*
 * Maps the selected values to thumb positions and back. The left thumb's origin runs over [0,
 * W-2H] and the right one's over [H, W-H], so both share a travel of W-2H. The setters go from
 * values to positions through setPositionForButton and never tell the delegate. A drag goes from
 * positions to values through dragWithButton and setCurrentValue, which tells the delegate.
 * updateLook swaps both thumbs' images and records the look in the right thumb's tag.
 */
#include "HXLCustomSlider.h"

#include <QResizeEvent>
#include <algorithm>

#include "HXLCustomSliderDelegate.h"
#include "HXLDraggableButton.h"
#include "SliderImages.h"
#include "StretchImageView.h"

namespace trevalo {

namespace {
constexpr double kSide = HXLCustomSlider::kHeight;
}  // namespace

HXLCustomSlider::HXLCustomSlider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMinimumWidth(kMinWidth);
    initialViews();
    initialParams();
}

HXLCustomSlider::~HXLCustomSlider() = default;

QSize HXLCustomSlider::sizeHint() const {
    return {200, kHeight};
}

void HXLCustomSlider::initialViews() {
    enableControl_ = SliderImages::image(QStringLiteral("btn_sliden_bar"));
    disableControl_ = SliderImages::image(QStringLiteral("btn_sliden_gray_bar"));
    imageSliderBGGray_ = new StretchImageView(
        SliderImages::image(QStringLiteral("image_slider_bg_gray")), SliderImages::kTrackCap, this);
    imageSliderBGGray_->setObjectName(QStringLiteral("imageSliderBGGray"));
    imageSliderBGBlue_ = new StretchImageView(
        SliderImages::image(QStringLiteral("image_slider_bg_blue")), SliderImages::kTrackCap, this);
    imageSliderBGBlue_->setObjectName(QStringLiteral("imageSliderBGBlue"));
    buttonLeft_ = new HXLDraggableButton(this);
    buttonLeft_->setObjectName(QStringLiteral("buttonLeft"));
    buttonRight_ = new HXLDraggableButton(this);
    buttonRight_->setObjectName(QStringLiteral("buttonRight"));
    // Both thumbs start grey and the right one's tag says so, because updateLook only compares
    // against that tag.
    for (HXLDraggableButton* button : {buttonLeft_, buttonRight_}) {
        button->resize(kHeight, kHeight);
        button->setImage(disableControl_);
        button->setDelegate(this);
    }
    buttonRight_->setTag(kTagGray);
}

// For example, width 200 gives 200 - 48 = 152.
double HXLCustomSlider::travel() const {
    return width() - 2 * kSide;
}

void HXLCustomSlider::layoutTracksAndLimits() {
    const double w = width();
    // Centred vertically: (24 - 3) / 2 = 10.5.
    const QRectF track(0, (kSide - kTrackHeight) / 2, w, kTrackHeight);
    imageSliderBGGray_->setFrame(track);
    imageSliderBGBlue_->setFrame(track);
    buttonLeft_->setLimitLeft(0.0f);
    // The left thumb stops one side short of the right end, leaving room for the right thumb
    // beside it; the right thumb stops one side in from the left end.
    buttonLeft_->setLimitRight(static_cast<float>(w - 2 * kSide));
    buttonRight_->setLimitLeft(static_cast<float>(kSide));
    buttonRight_->setLimitRight(static_cast<float>(w - kSide));
}

void HXLCustomSlider::initialParams() {
    layoutTracksAndLimits();
    buttonLeft_->setOriginX(0.0);
    // Uses the width at construction; resizeEvent later puts the thumbs back at their values.
    buttonRight_->setOriginX(width() - kSide);
}

void HXLCustomSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTracksAndLimits();
    // Relayout keeps the thumbs at the same values, not at the same pixel positions.
    setPositionForButton();
}

void HXLCustomSlider::setValueMin(int32_t value) {
    valueMin_ = value;
    // Only the bounds change here; the current values are not clamped again and the thumbs do not
    // move.
    if (valueMax_ < value) valueMax_ = value;
}

void HXLCustomSlider::setValueMax(int32_t value) {
    valueMax_ = value;
    if (valueMin_ > value) valueMin_ = value;
}

void HXLCustomSlider::setValueMinCurrent(int32_t value) {
    valueMinCurrent_ = std::clamp(value, valueMin_, valueMax_);
    if (valueMaxCurrent_ < valueMinCurrent_) valueMaxCurrent_ = valueMinCurrent_;
    setPositionForButton();
    updateLook();
}

void HXLCustomSlider::setValueMaxCurrent(int32_t value) {
    valueMaxCurrent_ = std::clamp(value, valueMin_, valueMax_);
    if (valueMinCurrent_ > valueMaxCurrent_) valueMinCurrent_ = valueMaxCurrent_;
    setPositionForButton();
    updateLook();
}

void HXLCustomSlider::setPositionForButton() {
    // For example, t = 152, range 0..1000, minCurrent 250 and maxCurrent 1000 give left = 152 *
    // 250 / 1000 = 38 and right = 24 + 152 = 176. An empty range puts the thumbs at the two ends.
    const double t = std::max(0.0, travel());
    const double span = static_cast<double>(valueMax_) - valueMin_;
    double left = 0.0;
    double right = t + kSide;
    if (span > 0) {
        left = t * (static_cast<double>(valueMinCurrent_) - valueMin_) / span;
        right = kSide + t * (static_cast<double>(valueMaxCurrent_) - valueMin_) / span;
    }
    buttonLeft_->setOriginX(std::clamp(left, 0.0, t));
    buttonRight_->setOriginX(std::clamp(right, kSide, t + kSide));
    setFrameForSliderBlue();
}

void HXLCustomSlider::setFrameForSliderBlue() {
    QRectF frame = imageSliderBGBlue_->frame();
    const double left = buttonLeft_->originX();
    frame.setLeft(left);
    // With the numbers above, the track spans from 38 to 176 + 24 = 200, a width of 162.
    frame.setWidth(buttonRight_->originX() + kSide - left);
    imageSliderBGBlue_->setFrame(frame);
}

void HXLCustomSlider::setCurrentValue() {
    const double t = travel();
    const double span = static_cast<double>(valueMax_) - valueMin_;
    if (t <= 0 || span <= 0) {
        valueMinCurrent_ = valueMin_;
        valueMaxCurrent_ = valueMax_;
    } else {
        // This is the inverse of setPositionForButton, truncated toward zero. Origin 38 gives back
        // 250, while 37.9 gives 249.
        valueMinCurrent_ = valueMin_ + static_cast<int32_t>(span * buttonLeft_->originX() / t);
        valueMaxCurrent_ =
            valueMin_ + static_cast<int32_t>(span * (buttonRight_->originX() - kSide) / t);
    }
    updateLook();
    if (delegate_ != nullptr) delegate_->customSliderValueChanged(this);
}

void HXLCustomSlider::updateLook() {
    // The differences are taken in 64 bits so that extreme int32 bounds do not overflow. The
    // thumbs show the bar look while the selection is narrower than the range.
    const int64_t span = static_cast<int64_t>(valueMax_) - valueMin_;
    const int64_t selected = static_cast<int64_t>(valueMaxCurrent_) - valueMinCurrent_;
    const int tag = selected < span ? kTagBar : kTagGray;
    // The images are swapped only when the look changes.
    if (tag == buttonRight_->tag()) return;
    const QPixmap& image = tag == kTagBar ? enableControl_ : disableControl_;
    buttonLeft_->setImage(image);
    buttonRight_->setImage(image);
    buttonRight_->setTag(tag);
}

void HXLCustomSlider::dragWithButton(HXLDraggableButton* button) {
    // The dragged thumb keeps its place and the other one is pushed a side away. Because of the
    // limits, the pushed thumb stays in its own range. Left origin x and right origin x + H map to
    // the same value.
    if (buttonRight_->originX() < buttonLeft_->originX() + kSide) {
        if (button == buttonRight_)
            buttonLeft_->setOriginX(buttonRight_->originX() - kSide);
        else
            buttonRight_->setOriginX(buttonLeft_->originX() + kSide);
    }
    setFrameForSliderBlue();
    setCurrentValue();
}

}  // namespace trevalo
