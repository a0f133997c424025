// The tab images of the main screen, drawn for Trevalo: "video_tap",
// "list_tap" and "team_tap".
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace trevalo {

class TabImages {
  public:
    // The selected colour of the tab titles and images: red 0, green 0.69,
    // blue 0.31.
    static QColor selectedColor();

    // The image `name` ("video_tap", "list_tap" or "team_tap") as an icon:
    // grey when its tab is not selected (state Off), in the selected colour
    // when it is (state On). A null icon for another name. Main thread.
    static QIcon icon(const QString& name);
};

}  // namespace trevalo
