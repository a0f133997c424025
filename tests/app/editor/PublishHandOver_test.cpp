/*
 * Checks the hand-over from a local recording to the publish screen. titleFor strips one trailing
 * extension to make the title, publishVideo builds a fresh publish record from a LocalVideo, and
 * handOver pushes a PublishController onto the navigation that holds the source screen. The
 * publish record takes only the video's name, path, size and duration. handOver returns nullptr
 * and pushes nothing for an unknown platform, a null video, or a source screen that sits in no
 * navigation.
 */
#include "PublishHandOver.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <vector>

#include "BasePublisher.h"
#include "BaseViewController.h"
#include "CustomNavigationController.h"
#include "PublishController.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

TEST(PublishHandOver, TitleIsTheNameWithoutItsExtension) {
    // The extension match ignores case, only the last extension is removed, and a name that is
    // nothing but the extension is kept whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rec001.mp4", "rec001"}, {"rec001_cut.mp4", "rec001_cut"}, {"REC.MP4", "REC"},
        {"a.mp4.mp4", "a.mp4"},   {"noextension", "noextension"},   {".mp4", ".mp4"},
    };
    for (const auto& [name, title] : cases) EXPECT_EQ(PublishHandOver::titleFor(name), title);
}

TEST(PublishHandOver, RecordCarriesTheFileAndStartsTitledWithoutExtension) {
    LocalVideo video;
    video.setName("rec001_cut.mp4");
    video.setFilePath("/docs/rec001_cut.mp4");
    video.setFileSize(4321);
    video.setDuration(6.0f);
    video.setMd5Identity("abc");
    video.setLevel(3);
    const auto publish = PublishHandOver::publishVideo(video);
    EXPECT_EQ(publish->pName(), "rec001_cut");
    EXPECT_EQ(publish->pCategory(), "");
    EXPECT_EQ(publish->name(), "rec001_cut.mp4");
    EXPECT_EQ(publish->filePath(), "/docs/rec001_cut.mp4");
    EXPECT_EQ(publish->fileSize(), 4321u);
    EXPECT_FLOAT_EQ(publish->duration(), 6.0f);
    // The checksum and level set on the video are not carried over: the record starts with an
    // empty checksum and level 0.
    EXPECT_EQ(publish->md5Identity(), "");
    EXPECT_EQ(publish->level(), 0);
}

TEST(PublishHandOver, BothPlatformsPushThePublishScreenOthersDoNothing) {
    // The shared account and settings objects the screen uses live in a
    // home of the test's own, with no secret service.
    static test::TempDir home("handover-home");
    setenv("TREVALO_HOME", home.path().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);

    auto* from = new BaseViewController;
    CustomNavigationController nav(from);
    nav.show();
    auto video = std::make_shared<LocalVideo>();
    video->setName("rec001.mp4");
    video->setFilePath((home / "rec001.mp4").string());
    video->setFileSize(1234567);
    for (int platform : {PublishHandOver::kYouku, PublishHandOver::kKovra}) {
        PublishController* screen = PublishHandOver::handOver(*from, video, platform);
        ASSERT_NE(screen, nullptr) << platform;
        EXPECT_EQ(nav.topViewController(), screen);
        EXPECT_EQ(screen->publisher().platformCode(), platform);
        EXPECT_EQ(screen->publisher().publishBean()->filePath(), video->filePath());
        EXPECT_EQ(screen->videoTitle()->text(), "rec001");
        // 1234567 bytes is shown with one decimal, as 1.2M.
        EXPECT_EQ(screen->sizeLabel()->text(), "大小：1.2M");
        // Popping leaves only the source screen, so the next platform's screen is pushed onto the
        // same stack.
        nav.popViewController();
    }
    EXPECT_EQ(PublishHandOver::handOver(*from, video, 2), nullptr);
    EXPECT_EQ(PublishHandOver::handOver(*from, nullptr, PublishHandOver::kKovra), nullptr);
    BaseViewController alone;
    EXPECT_EQ(PublishHandOver::handOver(alone, video, PublishHandOver::kKovra), nullptr);
    // Depth 1 means none of the three refused calls pushed a screen.
    EXPECT_EQ(nav.depth(), 1);
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace trevalo
