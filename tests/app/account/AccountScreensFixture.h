// The account screens over a platform API and a Youku server on loopback
// that record every request, with settings and secrets of their own: the
// account screen on a navigation, as the publish screen pushes it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Cryto.h"
#include "CustomNavigationController.h"
#include "FakeHttpServer.h"
#include "MyAccountController.h"
#include "MyAccountManager.h"
#include "ScreensTestHelpers.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "YoukuUploader.h"

namespace trevalo::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline const std::string kLoginPath = "/index.php/Data/login";
inline const std::string kFtpPath = "/index.php/Data/GetFTPServer";
inline const std::string kRegisterPath = "/index.php/Data/register";
inline const std::string kTokenPath = "/v2/oauth2/token";
inline const std::string kMyInfoPath = "/v2/users/myinfo.json";
inline const std::string kAuthorizePath = "/v2/oauth2/authorize";

inline const FakeAnswer kLoginOk =
    FakeAnswer::json(R"({"status":1,"info":"","data":{"user_id":42,"user_name":"alice"}})");
inline const FakeAnswer kFtpOk = FakeAnswer::json(
    R"({"status":1,"data":{"ftp_url":"ftp://127.0.0.1:2121/up/","ftp_username":"ftpuser",)"
    R"("ftp_password":"ftp-secret"}})");
inline const FakeAnswer kTokensOk =
    FakeAnswer::json(R"({"access_token":"AT-token","refresh_token":"RT-token","expires_in":3600})");
inline const FakeAnswer kMyInfoOk = FakeAnswer::json(R"({"id":7,"name":"优酷用户"})");

// The five fields of the login and registration forms.
inline Fields accountFields(const std::string& account, const std::string& password) {
    return {{"user_name", account},
            {"user_id", ""},
            {"user_pass", md5Encrypt(QString::fromStdString(password)).toStdString()},
            {"user_nickname", account},
            {"register_type", "0"}};
}

class AccountScreensFixture : public ::testing::Test {
  protected:
    AccountScreensFixture() {
        settings_.setString(server_.hostPort(), "platform_host");
        settings_.setString(server_.base(), "youku_api");
        settings_.setString(server_.hostPort(), "youku_web");
        settings_.setString("signup.example.net", "youku_signup");
        settings_.setString("5", "http_timeout");
        server_.answer(kLoginPath, kLoginOk);
        server_.answer(kFtpPath, kFtpOk);
        server_.answer(kTokenPath, kTokensOk);
        server_.answer(kMyInfoPath, kMyInfoOk);
    }

    void SetUp() override { ASSERT_TRUE(server_.ok()); }

    // The services the screens get: the fakes, the recorded opener and the
    // network switch.
    AccountScreenServices services() {
        return {&manager_, &settings_, [this](const QUrl& url) { opened_.push_back(url); },
                [this] { return network_; }};
    }

    // Opens the account screen on a navigation.
    MyAccountController& openAccountScreen() {
        account_ = new MyAccountController(services());
        nav_ = std::make_unique<CustomNavigationController>(account_);
        nav_->show();
        QApplication::processEvents();
        return *account_;
    }

    // Binds `code` through the manager, as an earlier login would have.
    void bind(int code) {
        bool done = false;
        bool ok = false;
        manager_.loginByPlatForm(code, code == MyAccountManager::kYouku ? "CODE" : "alice",
                                 "pa55word", [&](bool success, const QString&) {
                                     ok = success;
                                     done = true;
                                 });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        ASSERT_TRUE(ok);
    }

    // The open alert over `widget` once one shows, or null.
    static QMessageBox* waitForAlert(QWidget* widget) {
        QMessageBox* box = nullptr;
        spinUntil([&] { return (box = openAlert(widget)) != nullptr; });
        return box;
    }

    // Whether `widget` is gone, once the deletions it asked for ran.
    template <typename T>
    static bool deleted(const QPointer<T>& widget) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return widget.isNull();
    }

    // Saves a picture of `widget` under the screenshot folder.
    static void screenshot(QWidget* widget, const char* name) {
        QApplication::processEvents();
        const QImage shot = widget->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral(TREVALO_SCREENSHOT_DIR "/") + QLatin1String(name)));
    }

    FakeHttpServer server_;
    TempDir dir_{"account-screens"};
    SettingsStore settings_{dir_ / "settings.ini"};
    SecretStore secrets_{dir_ / "secrets.json", "account-screens-test"};
    YoukuUploader youku_{settings_};
    MyAccountManager manager_{MyAccountManager::Services{&settings_, &secrets_, &youku_}};
    bool network_ = true;
    std::vector<QUrl> opened_;
    MyAccountController* account_ = nullptr;  // owned by the navigation
    std::unique_ptr<CustomNavigationController> nav_;
};

}  // namespace trevalo::test
