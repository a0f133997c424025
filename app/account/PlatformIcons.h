// The icons of the login dialog: "youku_icon.png" for Youku and
// "live_icon.png" for KovraTV.
#pragma once

#include <QPixmap>
#include <QString>

namespace trevalo {

class PlatformIcons {
  public:
    static constexpr int kSide = 72;

    // The file name of the icon of `code`; empty for another code. Any thread.
    static QString iconName(int code);

    // The icon of `code`: the built-in file of that name when the program
    // holds one, else a drawn one of kSide points. Null for another code.
    // Main thread; the caller owns the pixmap.
    static QPixmap icon(int code);
};

}  // namespace trevalo
