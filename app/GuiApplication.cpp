#include "GuiApplication.h"

#include <QApplication>
#include <cstdio>

#include "AppDelegate.h"
#include "AppFolders.h"
#include "SingleInstance.h"
#include "StopSignals.h"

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
    // The Youku authorisation page's web view shares the window's GL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalo"));
    QApplication::setApplicationVersion(QStringLiteral(TREVALO_VERSION));
    // One window: a second start raises the first one's.
    SingleInstance instance(QString::fromStdString(AppFolders::home().string()));
    if (instance.anotherRuns()) {
        QString error;
        if (instance.askFirstToRaise(&error)) {
            std::fprintf(stderr, "trevalo: Trevalo is already running; its window was raised\n");
            return 0;
        }
        std::fprintf(stderr, "trevalo: Trevalo seems to run already but does not answer (%s)\n",
                     error.toLocal8Bit().constData());
        return 1;
    }
    // A logout or a signal ends the program as closing it does: a running
    // recording's file is finished first, when the delegate goes; the
    // handlers outlive the delegate, so a second signal cannot cut that short.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &application, &QApplication::quit);
    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &delegate,
                     &AppDelegate::raiseWindow);
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}

}  // namespace trevalo::app
