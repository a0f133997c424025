// The Youku authorisation page in an offscreen web view, over an
// authorisation page and a token server on loopback: the redirect with the
// code is not loaded and its code logs Youku in; another page loads.
#include <QLabel>
#include <QPointer>

#include "AccountScreensFixture.h"
#include "AccountView.h"
#include "ActivityIndicatorView.h"
#include "YoukuAuthorizeController.h"

namespace trevalo {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

constexpr int kYouku = MyAccountManager::kYouku;

FakeAnswer html(const std::string& body) {
    FakeAnswer answer{200, "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + body +
                               "</head><body>授权</body></html>"};
    answer.contentType = "text/html; charset=utf-8";
    return answer;
}

class YoukuPageTest : public test::AccountScreensFixture {
  protected:
    // The account screen, then the page its Youku bind button pushes.
    void openPage() {
        openAccountScreen();
        QTest::mouseClick(account_->accountView(kYouku)->bindButton(), Qt::LeftButton);
        page_ = qobject_cast<YoukuAuthorizeController*>(nav_->topViewController());
        ASSERT_NE(page_, nullptr);
    }

    // The page that sends the browser to the redirect address with `query`.
    FakeAnswer redirectingPage(const std::string& query) const {
        return html("<script>location.href = '" + server_.base() + "/?" + query + "';</script>");
    }

    QPointer<YoukuAuthorizeController> page_;
};

TEST_F(YoukuPageTest, APageWithoutACodeLoadsAndStopsTheSpinner) {
    server_.answer(test::kAuthorizePath, html("<title>优酷授权</title>"));
    openPage();
    ASSERT_TRUE(test::spinUntil([&] {
        return page_->pageTitle() == QStringLiteral("优酷授权") &&
               !page_->indicatorView()->isAnimating();
    }));
    EXPECT_TRUE(page_->needStop());
    const auto asked = server_.requestsTo(test::kAuthorizePath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].query.find("response_type=code"), std::string::npos);
    EXPECT_NE(asked[0].query.find("state=xyz"), std::string::npos);
    EXPECT_TRUE(server_.requestsTo(test::kTokenPath).empty());
    EXPECT_EQ(nav_->topViewController(), page_.data());
}

TEST_F(YoukuPageTest, TheRedirectWithACodeIsNotLoadedAndItsCodeLogsIn) {
    struct Case {
        const char* name;
        FakeAnswer token;
        bool bound;
    };
    const Case cases[] = {
        {"accepted", test::kTokensOk, true},
        {"refused",
         FakeAnswer::json(R"({"error":{"code":1009,"type":"CodeInvalid",)"
                          R"("description":"authorization code invalid"}})"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        server_.answer(test::kTokenPath, c.token);
        server_.answer(test::kAuthorizePath, redirectingPage("code=ABC&state=xyz"));
        nav_.reset();
        openPage();
        if (c.bound) {
            // Success goes back to the account screen, which shows the binding.
            ASSERT_TRUE(test::spinUntil([&] { return deleted(page_); }));
            EXPECT_EQ(nav_->topViewController(), account_);
            EXPECT_TRUE(account_->accountView(kYouku)->accountLayer()->isVisible());
            EXPECT_EQ(account_->accountView(kYouku)->nameLabel()->text(),
                      QStringLiteral("优酷用户"));
        } else {
            // The page stays, its spinner stopped, and says why.
            QMessageBox* box = waitForAlert(page_);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->text().contains(QStringLiteral("authorization code invalid")))
                << box->text().toStdString();
            EXPECT_FALSE(page_->indicatorView()->isAnimating());
            EXPECT_FALSE(page_->loggingIn());
            EXPECT_EQ(nav_->topViewController(), page_.data());
            test::answer(box, QStringLiteral("OK"));
        }
        EXPECT_EQ(manager_.hasLoginedByPlatform(kYouku), c.bound);
        const auto tokens = server_.requestsTo(test::kTokenPath);
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].field("code"), "ABC");
        EXPECT_EQ(tokens[0].field("grant_type"), "authorization_code");
        EXPECT_TRUE(server_.requestsTo("/").empty()) << "the redirect address was loaded";
    }
}

}  // namespace
}  // namespace trevalo

namespace trevalo {
namespace {

TEST_F(YoukuPageTest, TheSpinnerRunsWhileTheCodeIsExchanged) {
    server_.answer(test::kTokenPath, FakeAnswer::hang());
    server_.answer(test::kAuthorizePath, redirectingPage("code=ABC&state=xyz"));
    openPage();
    ASSERT_TRUE(test::spinUntil([&] { return !server_.requestsTo(test::kTokenPath).empty(); }));
    // The refused redirect's end does not stop it.
    test::spinFor(300ms);
    EXPECT_TRUE(page_->loggingIn());
    EXPECT_FALSE(page_->needStop());
    EXPECT_TRUE(page_->indicatorView()->isAnimating());
    EXPECT_EQ(nav_->topViewController(), page_.data());
}

}  // namespace
}  // namespace trevalo
