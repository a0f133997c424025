// The range slider: a track with two thumbs that select a stretch
// [valueMinCurrent, valueMaxCurrent] of [valueMin, valueMax]. The thumbs
// never cross: dragging one into the other pushes it along, and both may
// stand at the same value. Only a drag tells the delegate; the setters do not.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>

#include "HXLDraggableButtonDelegate.h"

namespace trevalo {

class HXLCustomSliderDelegate;
class HXLDraggableButton;
class StretchImageView;

class HXLCustomSlider : public QWidget, public HXLDraggableButtonDelegate {
    Q_OBJECT

  public:
    // The height of the slider and the side of each square thumb, in points.
    static constexpr int kHeight = 24;
    static constexpr int kMinWidth = 48;
    static constexpr int kTrackHeight = 3;
    // The right thumb's tag for the look it shows.
    static constexpr int kTagGray = 0;
    static constexpr int kTagBar = 1;

    // Main thread. Range 0..100, all of it selected, grey thumbs. The parent
    // owns the slider.
    explicit HXLCustomSlider(QWidget* parent = nullptr);
    ~HXLCustomSlider() override;

    // Main thread. The range and the selection. Setting a bound moves the
    // other bound along when they would cross; a current value is clamped
    // into the range and moves the other current value along when they would
    // cross. The thumbs follow; the delegate is not told.
    int32_t valueMin() const { return valueMin_; }
    void setValueMin(int32_t value);
    int32_t valueMax() const { return valueMax_; }
    void setValueMax(int32_t value);
    int32_t valueMinCurrent() const { return valueMinCurrent_; }
    void setValueMinCurrent(int32_t value);
    int32_t valueMaxCurrent() const { return valueMaxCurrent_; }
    void setValueMaxCurrent(int32_t value);

    // Main thread. Lays the tracks over the whole width, puts the thumbs at
    // the ends and sets their limits.
    void initialParams();
    // Main thread. Puts the thumbs where the current values are, then the
    // blue track between them.
    void setPositionForButton();
    // Main thread. Spans the blue track from the left thumb to the right
    // edge of the right thumb.
    void setFrameForSliderBlue();
    // Main thread. Reads the current values from the thumbs' places, sets
    // the thumbs' look and tells the delegate.
    void setCurrentValue();

    // Main thread; a thumb after a drag. Pushes the other thumb when they
    // overlap, then updates the blue track and the values.
    void dragWithButton(HXLDraggableButton* button) override;

    // Main thread. Not owned; may be null.
    HXLCustomSliderDelegate* delegate() const { return delegate_; }
    void setDelegate(HXLCustomSliderDelegate* delegate) { delegate_ = delegate; }

    // Main thread. The parts, owned by the slider.
    HXLDraggableButton* buttonLeft() const { return buttonLeft_; }
    HXLDraggableButton* buttonRight() const { return buttonRight_; }
    StretchImageView* imageSliderBGGray() const { return imageSliderBGGray_; }
    StretchImageView* imageSliderBGBlue() const { return imageSliderBGBlue_; }
    // Main thread. The thumb images: "btn_sliden_bar" while a part of the
    // range is selected, "btn_sliden_gray_bar" while all of it is.
    const QPixmap& enableControl() const { return enableControl_; }
    const QPixmap& disableControl() const { return disableControl_; }

    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void initialViews();
    // Tracks over the width and the thumbs' limits.
    void layoutTracksAndLimits();
    // The thumbs' look for the current selection, set when it changes.
    void updateLook();
    // W - 2H: the room the thumbs travel in.
    double travel() const;

    int32_t valueMin_ = 0;
    int32_t valueMax_ = 100;
    int32_t valueMinCurrent_ = 0;
    int32_t valueMaxCurrent_ = 100;
    HXLDraggableButton* buttonLeft_ = nullptr;
    HXLDraggableButton* buttonRight_ = nullptr;
    StretchImageView* imageSliderBGGray_ = nullptr;
    StretchImageView* imageSliderBGBlue_ = nullptr;
    QPixmap enableControl_;
    QPixmap disableControl_;
    HXLCustomSliderDelegate* delegate_ = nullptr;
};

}  // namespace trevalo
