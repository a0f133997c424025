/*
 * Tests AboutViewController through the URL opener it is built with, which records each URL in
 * opened instead of opening it. The call button first shows a confirmation alert, and only its
 * dial answer hands over a tel URL. The website and email actions hand over their URLs at once.
 */
#include "AboutViewController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "MakerAddresses.h"
#include "ScreensTestHelpers.h"

namespace trevalo {
namespace {

TEST(AboutViewController, CallDialsOnlyOnImmediateCall) {
    std::vector<QUrl> opened;
    AboutViewController about([&](const QUrl& u) { opened.push_back(u); });
    about.show();
    EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("版本号: 1.2.3"));

    QTest::mouseClick(about.callButton(), Qt::LeftButton);
    QMessageBox* box = test::openAlert(&about);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("联系我们"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("即将为你拨打我们的商务合作电话，\n是否继续？"));
    test::answer(box, QStringLiteral("取消"));
    EXPECT_TRUE(opened.empty());

    // call() returns the same confirmation box the button opens, so the dial answer can be given
    // without clicking again.
    box = about.call();
    test::answer(box, QStringLiteral("立即拨打"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("tel"));
}

TEST(AboutViewController, WebSiteAndEmail) {
    std::vector<QUrl> opened;
    AboutViewController about([&](const QUrl& u) { opened.push_back(u); });
    about.openWebSite();
    about.writeEmail();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(maker::kWebSite)));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(opened[1].path(), QString::fromUtf8(maker::kSupportEmail));
}

}  // namespace
}  // namespace trevalo
