#include "PublishHandOver.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <vector>

#include "BaseViewController.h"

namespace trevalo {
namespace {

TEST(PublishHandOver, TitleIsTheNameWithoutItsExtension) {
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
    EXPECT_EQ(publish->md5Identity(), "");
    EXPECT_EQ(publish->level(), 0);
}

TEST(PublishHandOver, UntilPublishingIsBuiltBothPlatformsSaySoOthersDoNothing) {
    BaseViewController screen;
    screen.show();
    auto video = std::make_shared<LocalVideo>();
    video->setName("rec001.mp4");
    for (int platform : {PublishHandOver::kYouku, PublishHandOver::kKovra}) {
        QMessageBox* box = PublishHandOver::handOver(screen, video, platform);
        ASSERT_NE(box, nullptr) << platform;
        EXPECT_EQ(box->text(), PublishHandOver::kComingText);
        EXPECT_TRUE(box->isVisible());
        box->close();
    }
    EXPECT_EQ(PublishHandOver::handOver(screen, video, 2), nullptr);
    EXPECT_EQ(PublishHandOver::handOver(screen, nullptr, PublishHandOver::kKovra), nullptr);
}

}  // namespace
}  // namespace trevalo
