// Pictures of the main screens for a reviewer, saved into the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTest>

#include "AppFixture.h"
#include "ControllerTabView.h"
#include "CustomNavigationController.h"
#include "MoreInfoController.h"

namespace trevalo {
namespace {

using test::settle;

// Writes a PNG of the window's grab into the folder set at build time, creating it first. A null
// picture or a failed write fail the test without stopping it.
void save(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(TREVALO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TREVALO_SCREENSHOT_DIR "/") + name;
    const QPixmap picture = window->grab();
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
}

TEST(Screenshots, PanelIdleAndRecordingMoreAndQuality) {
    test::AppFixture f;
    f.panel.settings.setBool(true, "hide_tip");
    AppDelegate delegate(f.services());
    delegate.applicationDidFinishLaunching();
    CustomNavigationController* window = delegate.window();
    // Sized to the window's own kWidth × kHeight before the first picture.
    window->resize(CustomNavigationController::kWidth, CustomNavigationController::kHeight);
    settle();
    save(window, QStringLiteral("panel_idle.png"));

    ControllerTabView* panel = delegate.recordPanel();
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    settle();
    // 65 ticks of the time label, past a minute, before the recording picture.
    for (int i = 0; i < 65; ++i) panel->updateTimeLabel();
    settle();
    save(window, QStringLiteral("panel_recording.png"));
    // The recording is stopped before the more screen is opened.
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    settle();

    QTest::mouseClick(window->rightButton(), Qt::LeftButton);
    settle();
    auto* more = qobject_cast<MoreInfoController*>(window->topViewController());
    ASSERT_NE(more, nullptr);
    save(window, QStringLiteral("more.png"));

    // Row 1 of section 0 pushes a third screen, the one saved as quality.png.
    more->selectRow(1, 0);
    settle();
    ASSERT_EQ(window->depth(), 3);
    save(window, QStringLiteral("quality.png"));
}

}  // namespace
}  // namespace trevalo
