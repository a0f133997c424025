#include "GuiApplication.h"

#include <QApplication>
#include <cstdio>

#include "AppDelegate.h"

namespace trevalo::app {

int runGuiApplication(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "trevalo: there is no display to open the window on (DISPLAY is not set); "
                     "`trevalo record` records from the command line\n");
        return 1;
    }
    // Playback decodes through FFmpeg, which the program links anyway.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalo"));
    QApplication::setApplicationVersion(QStringLiteral(TREVALO_VERSION));
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}

}  // namespace trevalo::app
