// One offscreen QApplication for every test of the application object, and
// a home of its own for the shared settings and accounts that screens reach.
#include <gtest/gtest.h>

#include <QApplication>

#include "TestSupport.h"

int main(int argc, char** argv) {
    trevalo::test::TempDir home("delegate-home");
    qputenv("TREVALO_HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    return RUN_ALL_TESTS();
}
