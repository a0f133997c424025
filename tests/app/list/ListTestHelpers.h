// Helpers for the list tests: waiting while the event loop runs, and
// reading colours back from images.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <cstdlib>

#include "LazyImageView.h"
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

// Waits until no thumbnail extraction runs any more, so that the caches
// the views were given may go.
inline bool waitForExtractions() {
    return waitFor([] { return LazyImageView::extractionsInFlight() == 0; });
}

// True when `colour` is near `expected` (video coding shifts colours a little).
inline bool near(QColor colour, QColor expected, int tolerance = 40) {
    return std::abs(colour.red() - expected.red()) <= tolerance &&
           std::abs(colour.green() - expected.green()) <= tolerance &&
           std::abs(colour.blue() - expected.blue()) <= tolerance;
}

// The colour in the middle of `image`.
inline QColor centreColour(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace trevalo::test
