// The range slider's images, drawn for Trevalo: the thumbs "btn_sliden_bar"
// (a part of the video is selected) and "btn_sliden_gray_bar" (all of it),
// and the tracks "image_slider_bg_gray" (the whole video) and
// "image_slider_bg_blue" (the selected stretch).
#pragma once

#include <QPixmap>
#include <QString>

namespace trevalo {

class SliderImages {
  public:
    // Ends of a track image that keep their width when it is stretched.
    static constexpr int kTrackCap = 5;

    // The image `name`, drawn at twice its size in points (device pixel
    // ratio 2): thumbs 24 x 24 points, tracks 11 x 3 points. A null pixmap
    // for another name. Main thread; the caller owns the copy.
    static QPixmap image(const QString& name);
};

}  // namespace trevalo
