// Told when a thumb of the range slider was dragged.
#pragma once

namespace trevalo {

class HXLDraggableButton;

class HXLDraggableButtonDelegate {
  public:
    virtual ~HXLDraggableButtonDelegate() = default;

    // Main thread; the thumb, after it moved to its new place. Default:
    // nothing.
    virtual void dragWithButton(HXLDraggableButton* button) { (void)button; }
};

}  // namespace trevalo
