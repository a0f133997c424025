// One offscreen QApplication for every list test, with the FFmpeg media
// backend the application uses, on a machine without a sound server.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qputenv("PULSE_SERVER", "unix:/nonexistent/trevalo-no-sound-server");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
