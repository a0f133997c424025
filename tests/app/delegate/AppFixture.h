// The application object over fakes: settings and documents in a temporary
// folder, a recorder that only counts, and services that remember calls.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccountRestore.h"
#include "AppDelegate.h"
#include "BaseViewController.h"
#include "ImageCache.h"
#include "MovieLibrary.h"
#include "PanelFakes.h"
#include "UpdateCheck.h"

namespace trevalo::test {

// The application's steps, in the order the services saw them.
using Steps = std::vector<std::string>;

// Records only that the platforms were restored, in the shared Steps, so a test can check where
// that call falls among the other services' calls.
class FakeAccounts : public AccountRestore {
  public:
    explicit FakeAccounts(Steps& steps) : steps_(steps) {}
    void initialPlatforms() override { steps_.push_back("initialPlatforms"); }

  private:
    Steps& steps_;
};

class FakeUpdates : public UpdateCheck {
  public:
    explicit FakeUpdates(Steps& steps) : steps_(steps) {}
    // Logs the call and keeps the completion instead of running it, so the test decides when, and
    // whether, the check answers; a second call replaces the kept completion.
    void checkForUpdate(Completion completion) override {
        steps_.push_back("checkForUpdate");
        pending = std::move(completion);
    }
    Completion pending;

  private:
    Steps& steps_;
};

// Adds the two application-level usage calls to the panel's FakeUsage, logged in the same Steps as
// the other fakes.
class FakeAppUsage : public FakeUsage {
  public:
    explicit FakeAppUsage(Steps& steps) : steps_(steps) {}
    void initialEvents() override { steps_.push_back("initialEvents"); }
    void saveFailedEvents() override { steps_.push_back("saveFailedEvents"); }

  private:
    Steps& steps_;
};

struct AppFixture {
    AppFixture() { std::filesystem::create_directories(panel.dir / "Documents"); }

    // The lambdas capture this, so the fixture must outlive whatever holds these services and must
    // not be moved or copied after the call.
    AppDelegate::Services services() {
        AppDelegate::Services s;
        s.settings = &panel.settings;
        s.library = &library;
        s.imageCache = &cache;
        s.usage = usage;
        s.accounts = accounts;
        s.updates = updates;
        s.panel = panel.deps();
        // Replaces the panel's own usage, so the panel's usage calls reach the same FakeAppUsage,
        // and thus the same steps, as the application's calls.
        s.panel.usage = usage;
        s.opener = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
        s.settingsBundle = bundle;
        s.installCrashHandler = [this] { steps.push_back("installCrashHandler"); };
        s.cancelLocalNotifications = [this] { steps.push_back("cancelNotifications"); };
        // No key of the desktop the tests run on is taken.
        s.hotkeyDisplay = std::string();
        return s;
    }

    // Declared first because members are built in declaration order and the three fakes below take
    // a reference to it when they are built.
    Steps steps;
    PanelFixture panel;
    ImageCache cache;
    // Takes panel.dir, so panel must stay declared above this line.
    MovieLibrary library{panel.dir / "Documents", cache};
    std::shared_ptr<FakeAppUsage> usage = std::make_shared<FakeAppUsage>(steps);
    std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>(steps);
    std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>(steps);
    std::optional<QByteArray> bundle;
    std::vector<std::string> opened;
};

// The texts of the alert's buttons, by button index (0 = left/cancel).
inline std::vector<std::string> alertButtons(QMessageBox* box) {
    // One slot per button. A button whose index falls outside 0..size-1 leaves its slot holding an
    // empty string, and when two buttons share an index, the one iterated later wins.
    std::vector<std::string> texts(box->buttons().size());
    for (QAbstractButton* b : box->buttons()) {
        const int index = BaseViewController::alertButtonIndex(b);
        if (index >= 0 && index < static_cast<int>(texts.size()))
            texts[index] = b->text().toStdString();
    }
    return texts;
}

}  // namespace trevalo::test
