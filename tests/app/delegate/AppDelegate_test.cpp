/*
 * Drives AppDelegate through its lifecycle against an AppFixture, whose services record each step
 * the delegate calls, hold the settings panel, fake update results and collect opened addresses.
 * launch() builds the delegate from f.services() and must succeed before any other call. settle()
 * then lets queued events run, so windows, alerts and notifications can be inspected. The tests
 * cover step order on launch and activation, bundle defaults, the update alert, hiding and
 * showing, termination, recordings that end or fail, a real update check against a loopback
 * server, and the list menu's hand-over to the editor and publishing.
 */
#include "AppDelegate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "ActionSheet.h"
#include "AppFixture.h"
#include "BasePublisher.h"
#include "CSScreenRecorder.h"
#include "ControllerTabView.h"
#include "CustomNavigationController.h"
#include "EditorViewController.h"
#include "FakeHttpServer.h"
#include "LocalVideoCell.h"
#include "LocalVideoList.h"
#include "MainController.h"
#include "NotificationCenter.h"
#include "PublishController.h"
#include "PublishHandOver.h"
#include "ScreensTestHelpers.h"
#include "UpdateCheck.h"

namespace trevalo {
namespace {

using test::FakeAnswer;
using test::settle;

// A settings bundle with two preferences: version_preference, whose default is 9.9, and
// no_default, which has none. Only the first is expected to be registered.
const QByteArray kBundle =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
    "<key>PreferenceSpecifiers</key><array>"
    "<dict><key>Key</key><string>version_preference</string>"
    "<key>DefaultValue</key><string>9.9</string></dict>"
    "<dict><key>Key</key><string>no_default</string></dict>"
    "</array></dict></plist>";

class AppDelegateTest : public ::testing::Test {
  protected:
    void launch(bool fromNotification = false) {
        // Launch must report success; settle then runs the events the shown window posts.
        delegate = std::make_unique<AppDelegate>(f.services());
        ASSERT_TRUE(delegate->applicationDidFinishLaunching(fromNotification));
        settle();
    }

    test::AppFixture f;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsThenShowsTheTabScreen) {
    f.bundle = kBundle;
    const test::Steps activation = {"initialPlatforms", "cancelNotifications", "checkForUpdate"};
    for (const bool fromNotification : {false, true}) {
        // f.steps is cleared so that each pass sees only its own launch.
        f.steps.clear();
        launch(fromNotification);

        test::Steps expected = {"installCrashHandler", "initialEvents"};
        // A launch from a notification cancels notifications second: installCrashHandler,
        // cancelNotifications, initialEvents.
        if (fromNotification) expected.insert(expected.begin() + 1, "cancelNotifications");
        // The shown window may make the application active at once.
        if (f.steps.size() > expected.size())
            expected.insert(expected.end(), activation.begin(), activation.end());
        EXPECT_EQ(f.steps, expected);
        EXPECT_EQ(AppDelegate::shareAppDelegate(), delegate.get());
        EXPECT_EQ(f.panel.settings.stringForKey("version_preference"), "9.9");
        EXPECT_FALSE(f.panel.settings.hasKey("no_default"));

        CustomNavigationController* window = delegate->window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->topViewController(), delegate->mainController());
        EXPECT_EQ(window->titleLabel()->text(), QStringLiteral("Trevalo"));
        EXPECT_EQ(window->rightButton()->text(), QStringLiteral("更多"));
        // Destroying the delegate must clear the shared pointer before the next pass makes a new
        // one.
        delegate.reset();
        EXPECT_EQ(AppDelegate::shareAppDelegate(), nullptr);
    }
}

TEST_F(AppDelegateTest, BundleDefaultsAreRegisteredNotStored) {
    f.bundle = kBundle;
    launch();
    EXPECT_EQ(f.panel.settings.stringForKey("version_preference"), "9.9");
    // A fresh store rereads the synchronized file and finds no value, so the default lives only in
    // memory.
    f.panel.settings.synchronize();
    SettingsStore reread(f.panel.dir / "settings.ini");
    EXPECT_EQ(reread.stringForKey("version_preference"), "");

    // Without a bundle nothing is registered.
    f.panel.settings.registerDefaults({});
    f.bundle = QByteArray();
    launch();
    EXPECT_EQ(f.panel.settings.stringForKey("version_preference"), "");
}

TEST_F(AppDelegateTest, ActivationRestoresClearsAndChecks) {
    launch();
    f.steps.clear();
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(f.steps, (test::Steps{"initialPlatforms", "cancelNotifications", "checkForUpdate"}));

    // No message: no alert.
    f.updates->pending(std::nullopt, "https://example.invalid/new", false);
    settle();
    EXPECT_EQ(test::openAlert(delegate->mainController()), nullptr);
    EXPECT_EQ(delegate->updateAlert(), nullptr);
}

TEST_F(AppDelegateTest, UpdateAlertAndItsAnswers) {
    struct Case {
        bool forced;
        QString click;
        std::vector<std::string> buttons;
        std::vector<std::string> opened;
    };
    const std::string url = "https://trevalo.example/download/2.0";
    // A normal update offers two buttons and a forced one only the first. Only the first button
    // opens the download address.
    const Case cases[] = {
        {false, "立即更新", {"立即更新", "暂不更新"}, {url}},
        {false, "暂不更新", {"立即更新", "暂不更新"}, {}},
        {true, "立即更新", {"立即更新"}, {url}},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click.toStdString() + (c.forced ? " forced" : ""));
        f.opened.clear();
        delegate->applicationDidBecomeActive();
        f.updates->pending(std::string("有新版本了"), url, c.forced);
        settle();

        QMessageBox* alert = test::openAlert(delegate->mainController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("新版本更新"));
        EXPECT_EQ(alert->text(), QStringLiteral("新版本更新"));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("有新版本了"));
        EXPECT_EQ(test::alertButtons(alert), c.buttons);
        EXPECT_EQ(delegate->appUpdateUrl(), url);
        test::answer(alert, c.click);
        settle();
        EXPECT_EQ(f.opened, c.opened);
        // Either answer clears the delegate's alert, so the next case starts without one.
        EXPECT_EQ(delegate->updateAlert(), nullptr);
    }
}

TEST_F(AppDelegateTest, BackgroundDropsThumbnailsForegroundRegistersDefaults) {
    f.bundle = kBundle;
    launch();
    // A 1 × 1 image needs 4 BGRA bytes; storing it gives the cache one entry for hiding to drop.
    auto image = std::make_shared<platform::Image>();
    image->width = image->height = 1;
    image->bgra.assign(4, 0xff);
    f.cache.storeImage(image, "/x.mp4");
    // Defaults are cleared so that showing the window again must register them anew.
    f.panel.settings.registerDefaults({});

    delegate->window()->hide();
    settle();
    // Hiding empties the thumbnail cache and registers no defaults.
    EXPECT_EQ(f.cache.count(), 0u);
    EXPECT_EQ(f.panel.settings.stringForKey("version_preference"), "");

    delegate->window()->show();
    settle();
    EXPECT_EQ(f.panel.settings.stringForKey("version_preference"), "9.9");
}

TEST_F(AppDelegateTest, TerminationSavesTheEvents) {
    launch();
    f.steps.clear();
    delegate->applicationWillTerminate();
    EXPECT_EQ(f.steps, test::Steps{"saveFailedEvents"});
}

// A recording that ends while the window is hidden (to the tray) brings the
// window back and names the file; one that ends in view changes nothing.
TEST_F(AppDelegateTest, ARecordingThatEndsWhileHiddenBringsTheWindowBack) {
    f.panel.settings.setBool(true, "hide_tip");
    launch();
    ControllerTabView* panel = delegate->recordPanel();
    // The fake recorder reports this path, and a one-byte file is written there so the saved
    // recording exists.
    f.panel.recorder->path = (f.panel.dir / "Documents" / "261213007.mp4").string();
    std::ofstream(f.panel.recorder->path) << "x";

    struct Case {
        const char* name;
        bool hide;
    };
    for (const Case c : {Case{"hidden", true}, Case{"in view", false}}) {
        SCOPED_TRACE(c.name);
        f.panel.notifier->bodies.clear();
        QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
        settle();
        ASSERT_TRUE(panel->logic().isRecording());
        if (c.hide) delegate->window()->hide();
        panel->logic().stopRecordingTaskAsync();
        settle();
        EXPECT_TRUE(delegate->window()->isVisible());
        if (c.hide) {
            // The notification gives only the file name after the saved-recording text, not its
            // folder.
            EXPECT_EQ(f.panel.notifier->bodies,
                      std::vector<std::string>{AppDelegate::kRecordingSavedText + "261213007.mp4"});
        } else {
            EXPECT_TRUE(f.panel.notifier->bodies.empty());
        }
    }
}

// A stop with a cause: the notification and the window's message say why.
TEST_F(AppDelegateTest, AFailureIsToldWithItsCause) {
    f.panel.settings.setBool(true, "hide_tip");
    launch();
    ControllerTabView* panel = delegate->recordPanel();
    QTest::mouseClick(panel->controllerBtn(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(panel->logic().isRecording());
    // The cause is set on the fake recorder before the crash notification is posted, so the stop
    // carries it.
    f.panel.recorder->failure = {RecordingFailure::Code::Display,
                                 "the screen cannot be captured: the connection to the X server "
                                 "was lost"};
    NotificationCenter::defaultCenter().postNotification(kCrashNotification);
    settle();
    EXPECT_FALSE(panel->logic().isRecording());
    ASSERT_EQ(f.panel.notifier->bodies.size(), 1u);
    // The body is the crash text followed by the cause in full-width parentheses.
    EXPECT_EQ(f.panel.notifier->bodies[0],
              RecordPanelLogic::kCrashText + "（" + f.panel.recorder->failure.message + "）");
    QMessageBox* box = test::openAlert(panel);
    ASSERT_TRUE(box);
    EXPECT_NE(box->text().toStdString().find(f.panel.recorder->failure.message), std::string::npos);
    // The box is closed so that no open alert is left behind.
    box->close();
}

// The application's own update check over a platform on loopback: the
// forced announcement's alert, its address opened, and no second request
// within the interval.
TEST_F(AppDelegateTest, TheUpdateCheckAsksThePlatformAtMostOncePerInterval) {
    test::FakeHttpServer server;
    ASSERT_TRUE(server.ok());
    const std::string endpoint = "/index.php/Data/pushversion/type/2";
    // Here version_code_int arrives as a string, and the announcement is forced, so the alert
    // offers one button.
    server.answer(endpoint,
                  FakeAnswer::json(R"({"status":1,"data":{"version_code_int":"999999",)"
                                   R"("version_num_str":"9.0","version_changelog":"新功能",)"
                                   R"("version_updatetime":"2026-12-01",)"
                                   R"("version_downloadurl":"https://trevalo.example/9.0",)"
                                   R"("version_force_update":4}})"));
    setenv("TREVALO_PLATFORM_HOST", server.hostPort().c_str(), 1);
    AppDelegate::Services services = f.services();
    // The fixture's fake update check is replaced by a real UpdateCheck built on the panel
    // settings, which later hold update_check_interval.
    services.updates = std::make_shared<UpdateCheck>(&f.panel.settings);
    delegate = std::make_unique<AppDelegate>(services);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(false));
    delegate->applicationDidBecomeActive();
    ASSERT_TRUE(test::spinUntil([&] { return delegate->updateAlert() != nullptr; }));
    QMessageBox* alert = delegate->updateAlert();
    // The informative text joins version, changelog and date with newlines; the download address
    // is not part of it.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("9.0\n新功能\n2026-12-01"));
    EXPECT_EQ(test::alertButtons(alert), (std::vector<std::string>{"立即更新"}));
    test::answer(alert, QStringLiteral("立即更新"));
    EXPECT_EQ(f.opened, (std::vector<std::string>{"https://trevalo.example/9.0"}));

    delegate->applicationDidBecomeActive();  // a focus change a moment later
    // A second activation soon after must send no request: after 300 ms the server has still seen
    // one and no alert is open.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestsTo(endpoint).size(), 1u);
    EXPECT_EQ(delegate->updateAlert(), nullptr);

    // An interval of 0 lets the very next activation ask again, which makes the second request.
    f.panel.settings.setInteger(0, "update_check_interval");
    delegate->applicationDidBecomeActive();
    ASSERT_TRUE(test::spinUntil([&] { return delegate->updateAlert() != nullptr; }));
    EXPECT_EQ(server.requestsTo(endpoint).size(), 2u);
    // The variable is removed so that later tests in this process do not reach this server.
    unsetenv("TREVALO_PLATFORM_HOST");
}

// The list's menu leads to the editor (on a copy of the row's record) and
// to the publish hand-over.
TEST_F(AppDelegateTest, TheListMenuOpensTheEditorAndThePublishHandOver) {
    // One file in Documents gives the list exactly one row once it appears.
    std::ofstream(f.panel.dir / "Documents" / "rec001.mp4") << "movie";
    launch();
    delegate->mainController()->tabBarController()->setCurrentIndex(1);
    settle();
    auto* list = static_cast<LocalVideoList*>(delegate->mainController()->selectedViewController());
    list->viewWillAppear();
    ASSERT_EQ(list->rowCount(), 1);
    list->toShowMenuAction(list->cellForRow(0)->video());
    QTest::mouseClick(list->menuAction()->buttonAtIndex(LocalVideoList::kEdit), Qt::LeftButton);
    auto* editor = qobject_cast<EditorViewController*>(delegate->window()->topViewController());
    ASSERT_TRUE(editor);
    // The editor holds a different record object with the same file path: a copy, not the row's
    // own record.
    EXPECT_NE(editor->editVideo(), list->currentVideo());
    EXPECT_EQ(editor->editVideo()->filePath(), list->currentVideo()->filePath());
    delegate->window()->popViewController();

    list->toShowMenuAction(list->cellForRow(0)->video());
    QTest::mouseClick(list->menuAction()->buttonAtIndex(LocalVideoList::kPublish), Qt::LeftButton);
    // Publishing takes two menus: first the publish button, then the platform in the publish menu.
    QTest::mouseClick(list->publishAction()->buttonAtIndex(LocalVideoList::kKovra), Qt::LeftButton);
    auto* publish = qobject_cast<PublishController*>(delegate->window()->topViewController());
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->publisher().platformCode(), LocalVideoList::kKovra);
    EXPECT_EQ(publish->publisher().publishBean()->filePath(), list->currentVideo()->filePath());
    delegate->window()->popViewController();
}

}  // namespace
}  // namespace trevalo
