// One offscreen QApplication for every account screen test, with Qt
// WebEngine set up for a headless run; secrets go to the file kept where no
// secret service runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/trevalo-no-bus", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
