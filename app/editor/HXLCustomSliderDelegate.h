// Told when the user moved a thumb of the range slider.
#pragma once

namespace trevalo {

class HXLCustomSlider;

class HXLCustomSliderDelegate {
  public:
    virtual ~HXLCustomSliderDelegate() = default;

    // Main thread; the slider, after a drag changed its current values.
    // Default: nothing.
    virtual void customSliderValueChanged(HXLCustomSlider* slider) { (void)slider; }
};

}  // namespace trevalo
