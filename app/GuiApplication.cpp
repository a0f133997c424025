#include "GuiApplication.h"

#include <QApplication>

#include "AppDelegate.h"

namespace trevalo::app {

int runGuiApplication(int argc, char** argv) {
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
