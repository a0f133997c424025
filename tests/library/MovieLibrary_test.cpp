#include "MovieLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ImageCache.h"
#include "MediaFiles.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;

class CountingDelegate : public MovieLibraryDelegate {
  public:
    void mediaLibraryContentChanged() override { ++calls; }
    int calls = 0;
};

// A delegate that keeps the empty default.
class SilentDelegate : public MovieLibraryDelegate {};

ImageCache::ImagePtr someImage() {
    auto image = std::make_shared<platform::Image>();
    image->width = image->height = 1;
    image->bgra = {1, 2, 3, 255};
    return image;
}

class MovieLibraryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media = std::make_unique<test::TempDir>("trevalo-library-media");
        ASSERT_TRUE(test::makeColourVideo(source("two.mp4"), "red", 160, 120, 2.0));
        ASSERT_TRUE(test::makeColourVideo(source("one.mp4"), "blue", 160, 120, 1.0));
    }
    static void TearDownTestSuite() { media.reset(); }
    static std::string source(const std::string& name) { return (*media / name).string(); }

    void copyIn(const std::string& from, const std::string& to) {
        fs::copy_file(source(from), docs / to);
    }

    static std::unique_ptr<test::TempDir> media;
    test::TempDir docs{"trevalo-library-docs"};
    ImageCache cache;
};
std::unique_ptr<test::TempDir> MovieLibraryTest::media;

TEST_F(MovieLibraryTest, EmptyFolderGivesNoEntriesAndOneNotification) {
    MovieLibrary library(docs.path(), cache);
    CountingDelegate delegate;
    library.setDelegate(&delegate);
    EXPECT_EQ(library.delegate(), &delegate);
    EXPECT_EQ(library.documentsDirectory(), docs.path().string());
    EXPECT_EQ(library.getVideoCount(), 0u);
    library.loadMovies();
    EXPECT_EQ(library.getVideoCount(), 0u);
    EXPECT_EQ(library.getVideoByIndex(0), nullptr);
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(MovieLibraryTest, UnreadableFolderGivesNoEntriesAndStillNotifies) {
    MovieLibrary library(docs / "absent", cache);
    CountingDelegate delegate;
    library.setDelegate(&delegate);
    library.loadMovies();
    EXPECT_EQ(library.getVideoCount(), 0u);
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(MovieLibraryTest, ListsTheMp4FilesInReverseListingOrder) {
    copyIn("two.mp4", "a.mp4");
    copyIn("one.mp4", "b.MP4");
    copyIn("one.mp4", "c.mov");
    copyIn("one.mp4", "d.mp4.tmp");
    copyIn("one.mp4", "d.mp4.part");
    docs.write("notes.txt", {'h', 'i'});
    docs.write("y.MP4", std::vector<uint8_t>(1000, 0xab));
    fs::create_directory(docs / "folder.mp4");
    fs::create_directory(docs / "sub");
    copyIn("one.mp4", "sub/deep.mp4");

    MovieLibrary library(docs.path(), cache);
    CountingDelegate delegate;
    library.setDelegate(&delegate);
    library.loadMovies();
    EXPECT_EQ(delegate.calls, 1);

    // The listing is sorted by name; the list holds it reversed.
    struct Expected {
        const char* name;
        uint64_t size;
        float duration;
    };
    const std::vector<Expected> expected = {
        {"y.MP4", 1000, 0.0f},
        {"b.MP4", fs::file_size(source("one.mp4")), 1.0f},
        {"a.mp4", fs::file_size(source("two.mp4")), 2.0f},
    };
    ASSERT_EQ(library.getVideoCount(), expected.size());
    ASSERT_EQ(library.moviesArray().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const std::shared_ptr<LocalVideo> video = library.getVideoByIndex(i);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video, library.moviesArray()[i]);
        EXPECT_EQ(video->name(), expected[i].name);
        EXPECT_EQ(video->filePath(), (docs.path() / expected[i].name).string());
        EXPECT_EQ(video->fileSize(), expected[i].size);
        EXPECT_NEAR(video->duration(), expected[i].duration, 0.15f);
        EXPECT_EQ(video->md5Identity(), "");
        EXPECT_EQ(video->level(), 0);
        EXPECT_EQ(library.indexOfMovie(video), i);
    }
    EXPECT_EQ(library.getVideoByIndex(expected.size()), nullptr);
    EXPECT_EQ(library.getVideoByIndex(static_cast<size_t>(-1)), nullptr);
}

TEST_F(MovieLibraryTest, ReloadReplacesEveryRecord) {
    copyIn("one.mp4", "a.mp4");
    MovieLibrary library(docs.path(), cache);
    CountingDelegate delegate;
    library.setDelegate(&delegate);
    library.loadMovies();
    const std::shared_ptr<LocalVideo> before = library.getVideoByIndex(0);
    ASSERT_NE(before, nullptr);

    copyIn("two.mp4", "b.mp4");
    library.loadMovies();
    EXPECT_EQ(delegate.calls, 2);
    ASSERT_EQ(library.getVideoCount(), 2u);
    EXPECT_EQ(library.getVideoByIndex(0)->name(), "b.mp4");
    EXPECT_EQ(library.getVideoByIndex(1)->name(), "a.mp4");
    EXPECT_NE(library.getVideoByIndex(1), before);
    EXPECT_EQ(library.indexOfMovie(before), std::nullopt);
    EXPECT_EQ(library.indexOfMovie(nullptr), std::nullopt);

    // A record from before the reload is not removed and sends no notification.
    library.removeMovie(before);
    EXPECT_EQ(library.getVideoCount(), 2u);
    EXPECT_EQ(delegate.calls, 2);
}

TEST_F(MovieLibraryTest, RemoveTakesOutThatVeryRecordAndItsThumbnail) {
    copyIn("one.mp4", "a.mp4");
    copyIn("one.mp4", "b.mp4");
    copyIn("two.mp4", "c.mp4");
    MovieLibrary library(docs.path(), cache);
    CountingDelegate delegate;
    library.setDelegate(&delegate);
    library.loadMovies();
    ASSERT_EQ(library.getVideoCount(), 3u);
    const std::shared_ptr<LocalVideo> b = library.getVideoByIndex(1);
    ASSERT_EQ(b->name(), "b.mp4");
    cache.storeImage(someImage(), b->filePath());
    cache.storeImage(someImage(), library.getVideoByIndex(0)->filePath());

    // An equal copy is a different record: nothing happens.
    library.removeMovie(b->copySelf());
    library.removeMovie(nullptr);
    EXPECT_EQ(library.getVideoCount(), 3u);
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_NE(cache.imageFromKey(b->filePath()), nullptr);

    library.removeMovie(b);
    EXPECT_EQ(delegate.calls, 2);
    ASSERT_EQ(library.getVideoCount(), 2u);
    EXPECT_EQ(library.getVideoByIndex(0)->name(), "c.mp4");
    EXPECT_EQ(library.getVideoByIndex(1)->name(), "a.mp4");
    EXPECT_EQ(library.indexOfMovie(b), std::nullopt);
    EXPECT_EQ(cache.imageFromKey(b->filePath()), nullptr);
    EXPECT_NE(cache.imageFromKey(library.getVideoByIndex(0)->filePath()), nullptr);
    EXPECT_TRUE(fs::exists(b->filePath()));  // the file is the caller's business

    library.removeMovie(b);  // already gone
    EXPECT_EQ(delegate.calls, 2);

    // Passing the list's own pointer (the caller holds no other reference).
    library.removeMovie(library.moviesArray().front());
    EXPECT_EQ(delegate.calls, 3);
    ASSERT_EQ(library.getVideoCount(), 1u);
    EXPECT_EQ(library.getVideoByIndex(0)->name(), "a.mp4");
}

TEST_F(MovieLibraryTest, WorksWithoutADelegateAndWithTheDefaultMethod) {
    copyIn("one.mp4", "a.mp4");
    MovieLibrary library(docs.path(), cache);
    library.loadMovies();
    library.removeMovie(library.getVideoByIndex(0));
    SilentDelegate silent;
    library.setDelegate(&silent);
    library.loadMovies();
    library.removeMovie(library.getVideoByIndex(0));
    EXPECT_EQ(library.getVideoCount(), 0u);
    library.setDelegate(nullptr);
    EXPECT_EQ(library.delegate(), nullptr);
}

TEST(MovieLibraryStaticTest, SharedLibraryUsesTheDocumentsFolder) {
    test::TempDir home("trevalo-library-home");
    ASSERT_EQ(setenv("TREVALO_HOME", home.path().c_str(), 1), 0);
    MovieLibrary& library = MovieLibrary::sharedLibrary();
    EXPECT_EQ(&library, &MovieLibrary::sharedLibrary());
    EXPECT_EQ(library.documentsDirectory(), (home.path() / "Documents").string());
    EXPECT_EQ(library.getVideoCount(), 0u);
}

struct NameCase {
    const char* path;
    bool video;
};

class IsVideoFileTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsVideoFileTest, AcceptsTheMp4SuffixInAnyCase) {
    EXPECT_EQ(MovieLibrary::isVideoFile(GetParam().path), GetParam().video) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Names, IsVideoFileTest,
                         ::testing::Values(NameCase{"a.mp4", true}, NameCase{"b.MP4", true},
                                           NameCase{"c.Mp4", true}, NameCase{"/x/y/clip.mp4", true},
                                           NameCase{"/x/y/clip.mp4/", true}, NameCase{".mp4", true},
                                           NameCase{"c.mov", false}, NameCase{"d.mp4.tmp", false},
                                           NameCase{"clip.mp4.part", false}, NameCase{"mp4", false},
                                           NameCase{"clipmp4", false},
                                           NameCase{"/x.mp4/clip", false},
                                           NameCase{"clip.mp", false}, NameCase{"", false},
                                           NameCase{"/", false}));

}  // namespace
}  // namespace trevalo
