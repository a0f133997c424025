/*
 * Tests MovieLibrary loading the .mp4 files of a documents folder into a list in reverse name
 * order. It also covers reading each file's facts in the background, removing records with their
 * cached thumbnails, notifying a delegate, and the shared instance. Read results arrive through
 * the Qt event loop, so the tests keep it running with waitFor. HeldReader blocks the read of one
 * named file. This lets the tests check the time limit, a late answer, an answer after the library
 * is gone, and that a stuck read does not hold up the program's exit.
 */
#include "MovieLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HeldReader.h"
#include "ImageCache.h"
#include "MediaFiles.h"
#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using ReadState = LocalVideo::ReadState;

// Counts content-change notifications, and records in order every entry whose read has ended.
class CountingDelegate : public MovieLibraryDelegate {
  public:
    void mediaLibraryContentChanged() override { ++calls; }
    void mediaLibraryVideoRead(const std::shared_ptr<LocalVideo>& video) override {
        read.push_back(video);
    }
    int calls = 0;
    std::vector<std::shared_ptr<LocalVideo>> read;
};

// Runs the event loop until `pred` holds; false when it never does.
template <typename Pred>
bool waitFor(Pred pred) {
    // Events are processed before each check, since read results reach the library through the
    // event loop.
    return test::eventually([&] {
        QCoreApplication::processEvents();
        return pred();
    });
}

// Runs the event loop until no entry of `library` is being read any more.
bool readsEnded(const MovieLibrary& library) {
    // True once no entry is still Reading, meaning each has ended as Read or Unreadable.
    return waitFor([&] {
        for (const auto& video : library.moviesArray())
            if (video->readState() == ReadState::Reading) return false;
        return true;
    });
}

// A delegate that keeps the empty default.
class SilentDelegate : public MovieLibraryDelegate {};

ImageCache::ImagePtr someImage() {
    auto image = std::make_shared<platform::Image>();
    // One opaque pixel, enough for the cache to accept the image.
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
    // A fresh documents folder for each test. The media files are made once per suite and copied
    // in.
    test::TempDir docs{"trevalo-library-docs"};
    // A cache for each test, so thumbnails stored by one test never reach another.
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
    // An index past the end gives null rather than failing.
    EXPECT_EQ(library.getVideoByIndex(0), nullptr);
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(MovieLibraryTest, UnreadableFolderGivesNoEntriesAndStillNotifies) {
    // A folder that does not exist yields an empty list, as an empty folder does.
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
    // Names that end in .tmp or .part after .mp4 must be left out, since the suffix has to come
    // last.
    copyIn("one.mp4", "d.mp4.tmp");
    copyIn("one.mp4", "d.mp4.part");
    docs.write("notes.txt", {'h', 'i'});
    docs.write("y.MP4", std::vector<uint8_t>(1000, 0xab));
    // folder.mp4 has the suffix but is a folder. sub/deep.mp4 lies one level down; neither appears
    // in the expected list.
    fs::create_directory(docs / "folder.mp4");
    fs::create_directory(docs / "sub");
    copyIn("one.mp4", "sub/deep.mp4");
    // No regular files: left out without being opened.
    ASSERT_EQ(mkfifo((docs / "fifo.mp4").c_str(), 0644), 0);
    // The link leads to a regular file but is left out as well.
    fs::create_symlink(docs / "a.mp4", docs / "link.mp4");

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
        ReadState state;
    };
    // Sorted by name, the listed files are a.mp4, b.MP4 and y.MP4, so the list holds y, b, a.
    // y.MP4 has no MP4 structure: it ends as Unreadable but keeps its size of 1000.
    const std::vector<Expected> expected = {
        {"y.MP4", 1000, 0.0f, ReadState::Unreadable},
        {"b.MP4", fs::file_size(source("one.mp4")), 1.0f, ReadState::Read},
        {"a.mp4", fs::file_size(source("two.mp4")), 2.0f, ReadState::Read},
    };
    ASSERT_EQ(library.getVideoCount(), expected.size());
    ASSERT_EQ(library.moviesArray().size(), expected.size());
    ASSERT_TRUE(readsEnded(library));
    // Reads that ended after loadMovies add no content notification. Each reports once through
    // mediaLibraryVideoRead instead.
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(delegate.read.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const std::shared_ptr<LocalVideo> video = library.getVideoByIndex(i);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video, library.moviesArray()[i]);
        EXPECT_EQ(video->name(), expected[i].name);
        EXPECT_EQ(video->filePath(), (docs.path() / expected[i].name).string());
        EXPECT_EQ(video->fileSize(), expected[i].size);
        EXPECT_NEAR(video->duration(), expected[i].duration, 0.15f);
        EXPECT_EQ(video->readState(), expected[i].state);
        EXPECT_EQ(video->md5Identity(), "");
        EXPECT_EQ(video->level(), 0);
        EXPECT_EQ(library.indexOfMovie(video), i);
    }
    EXPECT_EQ(library.getVideoByIndex(expected.size()), nullptr);
    // static_cast<size_t>(-1) is the largest size_t. It must give null rather than wrap to a valid
    // index.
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
    // b.mp4 sorts after a.mp4, so it comes first in the reversed list.
    library.loadMovies();
    EXPECT_EQ(delegate.calls, 2);
    ASSERT_EQ(library.getVideoCount(), 2u);
    EXPECT_EQ(library.getVideoByIndex(0)->name(), "b.mp4");
    EXPECT_EQ(library.getVideoByIndex(1)->name(), "a.mp4");
    // a.mp4 comes back as a new record object, so the old pointer is found nowhere in the list.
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
    // Thumbnails are keyed by file path. The one for c.mp4 at index 0 must survive the removal of
    // b.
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
    // With no delegate set, loading and removal still run.
    library.removeMovie(library.getVideoByIndex(0));
    SilentDelegate silent;
    library.setDelegate(&silent);
    library.loadMovies();
    library.removeMovie(library.getVideoByIndex(0));
    EXPECT_EQ(library.getVideoCount(), 0u);
    library.setDelegate(nullptr);
    EXPECT_EQ(library.delegate(), nullptr);
}

TEST_F(MovieLibraryTest, FilesAreReadInTheBackgroundWithATimeLimit) {
    copyIn("one.mp4", "fast.mp4");
    copyIn("two.mp4", "slow.mp4");
    test::HeldReader held("slow.mp4");
    // The third argument replaces the facts reader used by the background reads. Only slow.mp4 is
    // held.
    MovieLibrary library(docs.path(), cache, held.reader());
    CountingDelegate delegate;
    library.setDelegate(&delegate);

    // The list is there at once; the reads answer later.
    library.loadMovies();
    ASSERT_EQ(library.getVideoCount(), 2u);
    const std::shared_ptr<LocalVideo> slow = library.getVideoByIndex(0);
    const std::shared_ptr<LocalVideo> fast = library.getVideoByIndex(1);
    ASSERT_EQ(slow->name(), "slow.mp4");
    EXPECT_EQ(slow->readState(), ReadState::Reading);
    EXPECT_EQ(fast->readState(), ReadState::Reading);
    // The size stays 0 until the read has answered.
    EXPECT_EQ(fast->fileSize(), 0u);
    ASSERT_TRUE(waitFor([&] { return fast->readState() == ReadState::Read; }));
    EXPECT_NEAR(fast->duration(), 1.0f, 0.15f);
    // fast.mp4 ended while slow.mp4 is still held, so a held read does not stop the reads of other
    // files.
    EXPECT_EQ(slow->readState(), ReadState::Reading);

    // The held file counts as unreadable once the limit has passed.
    ASSERT_TRUE(waitFor([&] { return slow->readState() == ReadState::Unreadable; }));
    // fast was reported when its read ended and slow when its time ran out, in that order.
    EXPECT_EQ(delegate.read, (std::vector{fast, slow}));
    // A read that ran out of time leaves the size at 0.
    EXPECT_EQ(slow->fileSize(), 0u);

    // A reload does not read the held file again; it runs out of time again.
    library.loadMovies();
    const std::shared_ptr<LocalVideo> slowAgain = library.getVideoByIndex(0);
    EXPECT_EQ(slowAgain->readState(), ReadState::Reading);
    ASSERT_TRUE(waitFor([&] { return slowAgain->readState() == ReadState::Unreadable; }));
    // One read in total: the second load started no new read of slow.mp4 while the first was still
    // held.
    EXPECT_EQ(held.heldReads.load(), 1);

    // Its late answer still counts for the list of the day.
    held.release();
    // Once released, the first read ends and its result lands on slowAgain, the record of the
    // current list. That record turns from Unreadable to Read with two.mp4's size and about 2
    // seconds.
    ASSERT_TRUE(waitFor([&] { return slowAgain->readState() == ReadState::Read; }));
    EXPECT_EQ(slowAgain->fileSize(), fs::file_size(source("two.mp4")));
    EXPECT_NEAR(slowAgain->duration(), 2.0f, 0.15f);
    EXPECT_EQ(delegate.read.back(), slowAgain);
}

TEST_F(MovieLibraryTest, AnAnswerAfterTheLibraryIsGoneIsDropped) {
    copyIn("one.mp4", "slow.mp4");
    test::HeldReader held("slow.mp4");
    {
        MovieLibrary library(docs.path(), cache, held.reader());
        library.loadMovies();
        // Waits until the read is blocked in the reader before the library is destroyed, so the
        // answer can only come after it is gone.
        ASSERT_TRUE(test::eventually([&] { return held.heldReads.load() == 1; }));
    }
    // Released only after the library's destruction, so the read returns with no library left.
    held.release();
    // The answer reaches the event loop and finds no library.
    test::eventually(
        [] {
            QCoreApplication::processEvents();
            return false;
        },
        std::chrono::milliseconds(300));
}

// The child of the test below: a read that never answers, then the end of
// the program.
TEST(MovieLibraryExit, ChildWithAReadThatNeverAnswers) {
    // Runs only when started by the test below with the variable set; in a normal run it is
    // skipped.
    if (std::getenv("TREVALO_LIBRARY_EXIT_CHILD") == nullptr) GTEST_SKIP();
    test::TempDir docs("trevalo-library-exit");
    docs.write("held.mp4", {1, 2, 3});
    ImageCache cache;
    // Never released, never destroyed: the read waits on it to the end.
    auto* held = new test::HeldReader("held.mp4");
    MovieLibrary library(docs.path(), cache, held->reader());
    library.loadMovies();
    // The test ends while the read is still blocked, so the child's exit has to finish with that
    // read pending.
    ASSERT_TRUE(test::eventually([held] { return held->heldReads.load() == 1; }));
}

TEST(MovieLibraryExit, AReadThatNeverAnswersDoesNotHoldUpTheExit) {
    if (std::getenv("TREVALO_LIBRARY_EXIT_CHILD") != nullptr) GTEST_SKIP();
    test::TempDir logs("trevalo-library-exit-log");
    const std::string log = (logs / "child.log").string();
    // Starts this same test program again through /proc/self/exe, limited to the child test, with
    // both output streams going to one log file.
    const pid_t child =
        test::spawnProgram({fs::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=MovieLibraryExit.ChildWithAReadThatNeverAnswers"},
                           {"TREVALO_LIBRARY_EXIT_CHILD=1", "PATH=/usr/bin:/bin"}, log, log);
    ASSERT_GT(child, 0);
    // -1 means the child had not ended within 60 seconds.
    const int status = test::waitForChild(child, std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the program did not end:\n" << test::readText(log);
    // A normal exit with status 0 means the child test passed and the pending read neither held up
    // nor broke the exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readText(log);
}

TEST(MovieLibraryStaticTest, SharedLibraryUsesTheDocumentsFolder) {
    test::TempDir home("trevalo-library-home");
    // The last argument, 1, overwrites any existing value. The shared library's folder must be
    // Documents under this home.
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
