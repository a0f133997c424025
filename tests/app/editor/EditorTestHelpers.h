// Helpers for the editor tests: waiting while the event loop runs, and
// dragging a range slider's thumb with mouse events routed by the window
// system (press on the thumb, moves, release).
#pragma once

// Mouse events go through the window as a user's do, so the thumb that took
// the press receives the moves.
#define QTEST_QPA_MOUSE_HANDLING

#include <QApplication>
#include <QTest>

#include "HXLCustomSlider.h"
#include "HXLDraggableButton.h"
#include "TestSupport.h"

namespace trevalo::test {

// Runs the event loop until `pred` holds; false when it never does.
template <typename Pred>
bool waitFor(Pred pred) {
    return eventually([&] {
        QApplication::processEvents();
        return pred();
    });
}

// Drags `thumb` of `slider` so that its left edge goes to `x` in the
// slider's points: pressed at its middle, moved in a few steps, released.
inline void dragThumb(HXLCustomSlider& slider, HXLDraggableButton* thumb, int x) {
    const int half = HXLCustomSlider::kHeight / 2;
    const QPoint from = thumb->geometry().topLeft() + QPoint(half, half);
    const QPoint to(x + half, half);
    QTest::mousePress(&slider, Qt::LeftButton, {}, from);
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) QTest::mouseMove(&slider, from + (to - from) * i / kSteps);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, to);
    QApplication::processEvents();
}

}  // namespace trevalo::test
