/*
 * Tests the video record types: LocalVideo::copySelf must give a separate LocalVideo holding the
 * same six fields and read state, and copying a PublishVideo must give a plain LocalVideo. A new
 * LocalVideo must have empty fields. PublishVideo::initWithLocalVideo must take only name, path,
 * size and duration, and pName must start from the name. Each test builds its data from sample(),
 * so the expected values come from one place.
 */
#include <gtest/gtest.h>

#include "LocalVideo.h"
#include "PublishVideo.h"

namespace trevalo {
namespace {

// Sets all six fields to non-default values, including a size above 32 bits and a negative level,
// so a copy that drops or narrows a field fails.
LocalVideo sample() {
    LocalVideo video;
    video.setFilePath("/videos/clip.mp4");
    video.setFileSize(123456789012ULL);
    video.setName("clip.mp4");
    video.setMd5Identity("0123456789abcdef");
    video.setDuration(12.5f);
    video.setLevel(-3);
    return video;
}

TEST(LocalVideoTest, CopySelfCopiesAllSixFieldsIntoAnIndependentRecord) {
    LocalVideo original = sample();
    const std::shared_ptr<LocalVideo> copy = original.copySelf();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &original);
    EXPECT_EQ(copy->filePath(), "/videos/clip.mp4");
    EXPECT_EQ(copy->fileSize(), 123456789012ULL);
    EXPECT_EQ(copy->name(), "clip.mp4");
    EXPECT_EQ(copy->md5Identity(), "0123456789abcdef");
    EXPECT_EQ(copy->duration(), 12.5f);
    EXPECT_EQ(copy->level(), -3);
    EXPECT_EQ(copy->readState(), LocalVideo::ReadState::Read);
    // Checks a fresh copy of an Unreadable original, so a copy that always reports Read fails,
    // then puts the original back to Read.
    original.setReadState(LocalVideo::ReadState::Unreadable);
    EXPECT_EQ(original.copySelf()->readState(), LocalVideo::ReadState::Unreadable);
    original.setReadState(LocalVideo::ReadState::Read);

    // Changes every field of the copy, then compares the original with a new sample() rather than
    // with literals.
    copy->setFilePath("/videos/other.mp4");
    copy->setFileSize(1);
    copy->setName("other.mp4");
    copy->setMd5Identity("x");
    copy->setDuration(1.0f);
    copy->setLevel(7);
    const LocalVideo untouched = sample();
    EXPECT_EQ(original.filePath(), untouched.filePath());
    EXPECT_EQ(original.fileSize(), untouched.fileSize());
    EXPECT_EQ(original.name(), untouched.name());
    EXPECT_EQ(original.md5Identity(), untouched.md5Identity());
    EXPECT_EQ(original.duration(), untouched.duration());
    EXPECT_EQ(original.level(), untouched.level());
}

TEST(LocalVideoTest, CopySelfOfAPublishVideoIsAPlainLocalVideo) {
    PublishVideo publish(sample());
    const std::shared_ptr<LocalVideo> copy = publish.copySelf();
    // A null dynamic_cast result shows the copy is built as a LocalVideo, not as the source's
    // dynamic type.
    EXPECT_EQ(dynamic_cast<PublishVideo*>(copy.get()), nullptr);
    EXPECT_EQ(copy->name(), "clip.mp4");
}

TEST(LocalVideoTest, NewRecordsAreEmpty) {
    const LocalVideo video;
    EXPECT_EQ(video.filePath(), "");
    EXPECT_EQ(video.fileSize(), 0u);
    EXPECT_EQ(video.name(), "");
    EXPECT_EQ(video.md5Identity(), "");
    EXPECT_EQ(video.duration(), 0.0f);
    EXPECT_EQ(video.level(), 0);
}

TEST(PublishVideoTest, InitWithLocalVideoCopiesNamePathSizeAndDurationOnly) {
    LocalVideo local = sample();
    const std::shared_ptr<PublishVideo> publish = PublishVideo::initWithLocalVideo(local);
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->name(), "clip.mp4");
    EXPECT_EQ(publish->filePath(), "/videos/clip.mp4");
    EXPECT_EQ(publish->fileSize(), 123456789012ULL);
    EXPECT_EQ(publish->duration(), 12.5f);
    // Hash and level stay at their defaults even though sample() set them.
    EXPECT_EQ(publish->md5Identity(), "");
    EXPECT_EQ(publish->level(), 0);
    EXPECT_EQ(publish->pName(), "clip.mp4");
    EXPECT_EQ(publish->pCategory(), "");

    // pName is a copy: renaming either side leaves the other alone.
    local.setName("renamed.mp4");
    publish->setName("published.mp4");
    EXPECT_EQ(publish->pName(), "clip.mp4");
    publish->setPName("My title");
    publish->setPCategory("games");
    EXPECT_EQ(local.name(), "renamed.mp4");
    EXPECT_EQ(publish->pName(), "My title");
    EXPECT_EQ(publish->pCategory(), "games");
}

}  // namespace
}  // namespace trevalo
