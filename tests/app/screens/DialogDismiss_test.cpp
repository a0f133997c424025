// Escape and the window's close button answer no dialog of the application:
// every alert, the row menu, the update alert and the first-run tip close
// without running an action; a forced update stays open.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "AboutViewController.h"
#include "ActionSheet.h"
#include "AppDelegate.h"
#include "AppFixture.h"
#include "ControllerTabView.h"
#include "LocalVideoList.h"
#include "ScreensTestHelpers.h"

namespace trevalo {
namespace {

using test::settle;

// A screen that counts what its own alerts tell it.
class CountingScreen : public BaseViewController {
  public:
    // Counts answers that reach alertViewClickedButtonAtIndex; a dismissal that counted as an
    // answer would raise it.
    int answers = 0;
    // Counts calls to alertViewCancel; the handler case treats any cancel as an action having run.
    int cancels = 0;

  protected:
    void alertViewClickedButtonAtIndex(int index) override {
        ++answers;
        BaseViewController::alertViewClickedButtonAtIndex(index);
    }
    void alertViewCancel() override {
        ++cancels;
        BaseViewController::alertViewCancel();
    }
};

// The application over fakes, and the actions a dialog could run.
struct Dialogs {
    // Builds every host a case needs: the delegate after launch, a shown screen, the about page
    // whose URL opener records into f.opened, and the video list whose row menu answers are
    // counted.
    Dialogs() {
        delegate = std::make_unique<AppDelegate>(f.services());
        delegate->applicationDidFinishLaunching();
        settle();
        screen.show();
        about = std::make_unique<AboutViewController>(
            [this](const QUrl& url) { f.opened.push_back(url.toString().toStdString()); });
        about->show();
        list = std::make_unique<LocalVideoList>(f.library, f.cache);
        list->show();
        QObject::connect(list->menuAction(), &ActionSheet::clickedButtonAtIndex,
                         [this](int) { ++menuAnswers; });
    }

    // Declared first, so it is built before every member that borrows from it and destroyed after
    // them.
    test::AppFixture f;
    std::unique_ptr<AppDelegate> delegate;
    CountingScreen screen;
    std::unique_ptr<AboutViewController> about;
    std::unique_ptr<LocalVideoList> list;
    int handlerCalls = 0;
    int menuAnswers = 0;
};

// What a case opened: the dialog, and whether any action of it ran.
struct Opened {
    QWidget* dialog = nullptr;
    // Queried after the dismissal; it returns true if any action of the dialog ran, which every
    // case must avoid.
    std::function<bool()> actionRan;
};

struct DialogCase {
    const char* name;
    std::function<Opened(Dialogs&)> open;
    bool staysOpen;  // a forced update
};

// Makes the app active, has the fake update source report a pending version with the given forced
// flag, and returns the delegate's alert; opening any URL counts as its action.
Opened updateAlert(Dialogs& d, bool forced) {
    d.delegate->applicationDidBecomeActive();
    d.f.updates->pending(std::string("有新版本了"), "https://trevalo.example/2.0", forced);
    settle();
    return {d.delegate->updateAlert(), [&d] { return !d.f.opened.empty(); }};
}

const DialogCase kCases[] = {
    {"alert of the screen",
     [](Dialogs& d) -> Opened {
         // Disabling the screen first lets the check treat the screen becoming enabled again as an
         // answer, alongside a counted one.
         d.screen.setEnabled(false);
         QMessageBox* box = d.screen.showAlertView(QStringLiteral("消息"));
         return {box, [&d] { return d.screen.answers > 0 || !d.screen.isEnabled(); }};
     },
     false},
    {"dialog with a handler",
     [](Dialogs& d) -> Opened {
         QMessageBox* box = d.screen.showCustomDialog(
             QStringLiteral("标题"), QStringLiteral("内容"), QStringLiteral("左"),
             QStringLiteral("右"), [&d](int) { ++d.handlerCalls; });
         return {box, [&d] { return d.handlerCalls > 0 || d.screen.cancels > 0; }};
     },
     false},
    {"about: call us",
     [](Dialogs& d) -> Opened {
         return {d.about->call(), [&d] { return !d.f.opened.empty(); }};
     },
     false},
    {"row menu",
     [](Dialogs& d) -> Opened {
         // A video whose path points nowhere is enough to open the menu; the list's own menu is
         // the dialog under test.
         auto video = std::make_shared<LocalVideo>();
         video->setName("clip.mp4");
         video->setFilePath("/nowhere/clip.mp4");
         d.list->toShowMenuAction(video);
         return {d.list->menuAction(), [&d] { return d.menuAnswers > 0; }};
     },
     false},
    {"first-run tip",
     [](Dialogs& d) -> Opened {
         ControllerTabView* panel = d.delegate->recordPanel();
         // The controller button shows the first-run tip as an alert of the panel; a recorder
         // start or a stored hide_tip would mean it was answered.
         panel->controllerBtn()->click();
         return {test::openAlert(panel), [&d] {
                     return d.f.panel.recorder->starts > 0 || d.f.panel.settings.hasKey("hide_tip");
                 }};
     },
     false},
    {"update alert", [](Dialogs& d) { return updateAlert(d, false); }, false},
    {"forced update alert", [](Dialogs& d) { return updateAlert(d, true); }, true},
};

// gtest uses these overloads to name the parameters in failure messages.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

enum class Dismiss { Escape, CloseButton };

void PrintTo(Dismiss how, std::ostream* os) {
    *os << (how == Dismiss::Escape ? "Escape" : "close button");
}

class DialogDismissTest : public ::testing::TestWithParam<std::tuple<DialogCase, Dismiss>> {};

TEST_P(DialogDismissTest, RunsNoAction) {
    const auto& [c, how] = GetParam();
    Dialogs d;
    const Opened opened = c.open(d);
    ASSERT_NE(opened.dialog, nullptr);
    // Held through QPointer because a dismissed dialog may be deleted; once deferred deletions run
    // it reads null instead of dangling.
    QPointer<QWidget> dialog(opened.dialog);
    ASSERT_TRUE(dialog->isVisible());

    if (how == Dismiss::Escape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
        // The way the window manager's close button reaches the window.
        ASSERT_NE(dialog->windowHandle(), nullptr);
        dialog->windowHandle()->close();
    }
    settle();
    // Flushes deleteLater so that a dialog deleted on dismissal is already null below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(opened.actionRan());
    // A forced update must still be shown after both kinds of dismissal; any other dialog passes
    // if it is deleted or hidden.
    if (c.staysOpen) {
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
    } else {
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    }
}

// gtest test names allow only letters, digits and underscores, so every other character becomes
// '_', e.g. "about: call us" with Escape gives about__call_us_Escape.
std::string caseName(const ::testing::TestParamInfo<std::tuple<DialogCase, Dismiss>>& info) {
    std::string name = std::get<0>(info.param).name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + (std::get<1>(info.param) == Dismiss::Escape ? "_Escape" : "_CloseButton");
}

// Seven cases times two ways of dismissing make fourteen tests.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogDismissTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Dismiss::Escape,
                                                              Dismiss::CloseButton)),
                         caseName);

// The buttons still answer after a dismissal: the tip comes back and its
// "已开启" starts; the forced update's one button opens the address.
TEST(DialogDismiss, ButtonsStillAnswerAfterwards) {
    Dialogs d;
    ControllerTabView* panel = d.delegate->recordPanel();
    panel->controllerBtn()->click();
    QMessageBox* tip = test::openAlert(panel);
    ASSERT_NE(tip, nullptr);
    QTest::keyClick(tip, Qt::Key_Escape);
    settle();
    panel->controllerBtn()->click();
    tip = test::openAlert(panel);
    ASSERT_NE(tip, nullptr);
    test::answer(tip, QStringLiteral("已开启"));
    // One start, not two, shows that the Escaped tip started nothing.
    EXPECT_EQ(d.f.panel.recorder->starts, 1);
    EXPECT_TRUE(d.f.panel.settings.boolForKey("hide_tip"));

    const Opened forced = updateAlert(d, true);
    ASSERT_NE(forced.dialog, nullptr);
    QTest::keyClick(forced.dialog, Qt::Key_Escape);
    settle();
    // The alert is fetched again because Escape left the forced one in place; once its button
    // opens the URL, the delegate holds no alert.
    test::answer(d.delegate->updateAlert(), QStringLiteral("立即更新"));
    settle();
    EXPECT_EQ(d.f.opened, std::vector<std::string>{"https://trevalo.example/2.0"});
    EXPECT_EQ(d.delegate->updateAlert(), nullptr);
}

}  // namespace
}  // namespace trevalo
