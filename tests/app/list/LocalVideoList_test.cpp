/*
 * Checks LocalVideoList, the screen that lists the .mp4 recordings in a MovieLibrary folder, using
 * short real videos made for each test. The screen acts as the library's delegate and builds one
 * LocalVideoCell per entry on viewWillAppear. Durations, sizes and thumbnails come from background
 * reads that fill the rows later, so the tests wait on the event loop through filesRead and
 * thumbnailsArrived. Further tests cover the thumbnail cache across displays, removal, the
 * full-screen player, the row menu, and a screenshot. The last test uses files that block, lack
 * permission or are not videos, while the main thread must keep serving a timer.
 */
#include "LocalVideoList.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ActionSheet.h"
#include "ElidedLabel.h"
#include "HeldReader.h"
#include "ImageCache.h"
#include "LazyImageView.h"
#include "ListTestHelpers.h"
#include "LocalVideoCell.h"
#include "MediaFiles.h"
#include "MovieLibrary.h"
#include "VideoPlayerController.h"

namespace trevalo {
namespace {

using test::waitFor;

// A fixed seed gives the same bytes on every run, and neither 64 KiB nor 4 KiB of them makes an
// MP4.
std::vector<uint8_t> randomBytes(std::size_t size) {
    std::mt19937 generator(7);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

class LocalVideoListTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so dir_ and cache_ exist before library_ is given
    // them.
    LocalVideoListTest() : library_(dir_.path(), cache_) {}

    // The screen goes before the wait, and the wait happens before library_ and cache_ are
    // destroyed, so no background work outlives them.
    void TearDown() override {
        screen_.reset();
        EXPECT_TRUE(test::waitForExtractions());
    }

    // The screen over this test's folder, shown as the navigation shows it.
    LocalVideoList& showScreen() {
        // Replaces any screen from an earlier call; viewWillAppear is called by hand because no
        // navigation calls it here.
        screen_ = std::make_unique<LocalVideoList>(library_, cache_);
        screen_->resize(390, 400);
        screen_->show();
        screen_->viewWillAppear();
        return *screen_;
    }

    std::string makeVideo(const std::string& name, const std::string& colour, double seconds) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(test::makeColourVideo(path, colour, 320, 180, seconds)) << name;
        return path;
    }

    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < screen_->rowCount(); ++row)
            names.push_back(screen_->cellForRow(row)->nameLabel()->text().toStdString());
        return names;
    }

    LocalVideoCell* cell(int row) const { return screen_->cellForRow(row); }

    // True once the library has read every listed file (or given up on it).
    bool filesRead() const {
        for (const auto& video : library_.moviesArray())
            if (video->readState() == LocalVideo::ReadState::Reading) return false;
        return true;
    }

    // True only when every row shows a real frame and any fade-in has reached full opacity, so a
    // grab shows the frames at their true colours.
    bool thumbnailsArrived() const {
        for (int row = 0; row < screen_->rowCount(); ++row) {
            const LazyImageView* view = cell(row)->thumbnailView();
            if (view->showsPlaceholder()) return false;
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
            if (fade != nullptr && fade->opacity() < 1.0) return false;
        }
        return true;
    }

    test::TempDir dir_;
    ImageCache cache_;
    MovieLibrary library_;
    std::unique_ptr<LocalVideoList> screen_;
};

TEST_F(LocalVideoListTest, ListsTheLibraryEntriesWithNamesDurationsAndRowHeights) {
    LocalVideoList& screen = showScreen();
    EXPECT_EQ(screen.title(), QStringLiteral("视频管理"));
    // The screen is the library's delegate while it exists; destroying it clears that link, as
    // checked at the end.
    EXPECT_EQ(library_.delegate(), &screen);
    EXPECT_EQ(screen.rowCount(), 0);

    const std::string a = makeVideo("a.mp4", "red", 2.5);
    // The extension match ignores case.
    makeVideo("b.MP4", "blue", 61.0);
    // The .mov and .mp4.part copies of a real video are not listed.
    std::filesystem::copy_file(a, dir_ / "c.mov");
    std::filesystem::copy_file(a, dir_ / "d.mp4.part");
    // The files made after the first display are listed once viewWillAppear reads the folder
    // again.
    screen.viewWillAppear();

    ASSERT_EQ(screen.rowCount(), 2);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.MP4", "a.mp4"}));
    // Durations and sizes come from a background read.
    ASSERT_TRUE(waitFor([&] { return filesRead(); }));
    // Row 0 is b.MP4 (61 s, shown as 1 minute 1 second) and row 1 is a.mp4 (2.5 s, cut to 2
    // seconds).
    const std::vector<std::string> lengths = {"1分1秒", "2秒"};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const std::shared_ptr<LocalVideo> entry = library_.getVideoByIndex(row);
        EXPECT_EQ(cell(row)->video(), entry);
        EXPECT_EQ(cell(row)->nameLabel()->text().toStdString(), entry->name());
        EXPECT_EQ(cell(row)->lengthLabel()->text().toStdString(), lengths[row]);
        EXPECT_EQ(cell(row)->thumbnailView()->imageKey(), entry->filePath());
        EXPECT_EQ(entry->fileSize(), std::filesystem::file_size(entry->filePath()));
        // Both the list widget's item and the cell itself are 75 pixels tall.
        EXPECT_EQ(screen.tableView()->visualItemRect(screen.tableView()->item(row)).height(), 75);
        EXPECT_EQ(cell(row)->height(), 75);
    }

    screen_.reset();
    EXPECT_EQ(library_.delegate(), nullptr);
}

TEST_F(LocalVideoListTest, ThumbnailIsARealFrameCachedOnceAndShownAtOnceAfterwards) {
    const std::string path = makeVideo("red.mp4", "red", 1.0);
    LocalVideoList& screen = showScreen();
    ASSERT_EQ(screen.rowCount(), 1);
    EXPECT_TRUE(cell(0)->thumbnailView()->showsPlaceholder());

    ASSERT_TRUE(waitFor([&] { return !cell(0)->thumbnailView()->showsPlaceholder(); }));
    const ImageCache::ImagePtr cached = cache_.imageFromKey(path);
    ASSERT_NE(cached, nullptr);
    // The cached image is a real decoded frame, because its centre is near red.
    EXPECT_TRUE(test::near(test::centreColour(LazyImageView::toQImage(*cached)), Qt::red));
    EXPECT_TRUE(
        test::near(test::centreColour(cell(0)->thumbnailView()->pixmap().toImage()), Qt::red));

    // The next display takes the cached frame: no placeholder, no extraction.
    ASSERT_TRUE(test::waitForExtractions());
    // A second display finds the frame in the cache: no placeholder, no extraction, and the same
    // cached image object.
    screen.viewWillAppear();
    EXPECT_FALSE(cell(0)->thumbnailView()->showsPlaceholder());
    EXPECT_EQ(LazyImageView::extractionsInFlight(), 0);
    EXPECT_EQ(cache_.imageFromKey(path), cached);
}

TEST_F(LocalVideoListTest, BrokenFileKeepsPlaceholderCachesNothingAndNextDisplayRetries) {
    const std::string path = dir_.write("x.mp4", randomBytes(64 * 1024));
    LocalVideoList& screen = showScreen();
    ASSERT_EQ(screen.rowCount(), 1);
    ASSERT_TRUE(waitFor([&] { return filesRead(); }));
    // A file that cannot be read shows a length of 0 seconds.
    EXPECT_EQ(cell(0)->lengthLabel()->text(), QStringLiteral("0秒"));
    ASSERT_TRUE(test::waitForExtractions());
    // Runs the event loop once more, so the view has handled the end of the failed extraction
    // before it is checked.
    QApplication::processEvents();
    EXPECT_TRUE(cell(0)->thumbnailView()->showsPlaceholder());
    EXPECT_EQ(cache_.count(), 0u);

    // The file becomes readable; showing the list again extracts anew.
    std::filesystem::remove(path);
    makeVideo("x.mp4", "lime", 1.0);
    // A failed extraction caches nothing, so the next display tries again on the now valid file.
    screen.viewWillAppear();
    ASSERT_TRUE(waitFor([&] { return !cell(0)->thumbnailView()->showsPlaceholder(); }));
    ASSERT_NE(cache_.imageFromKey(path), nullptr);
    EXPECT_TRUE(test::near(test::centreColour(cell(0)->thumbnailView()->pixmap().toImage()),
                           QColor(0, 255, 0)));
}

TEST_F(LocalVideoListTest, RemovingAnEntryDropsItsRowAndCachedThumbnail) {
    const std::string one = makeVideo("one.mp4", "red", 1.0);
    const std::string two = makeVideo("two.mp4", "blue", 1.0);
    LocalVideoList& screen = showScreen();
    ASSERT_TRUE(waitFor([&] { return thumbnailsArrived(); }));
    ASSERT_EQ(cache_.count(), 2u);
    ASSERT_EQ(rowNames(), (std::vector<std::string>{"two.mp4", "one.mp4"}));

    // Row 0 is two.mp4; removing it through the library also evicts its thumbnail, while one.mp4's
    // thumbnail stays cached and shown.
    library_.removeMovie(cell(0)->video());
    ASSERT_EQ(screen.rowCount(), 1);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"one.mp4"}));
    EXPECT_EQ(cache_.imageFromKey(two), nullptr);
    EXPECT_NE(cache_.imageFromKey(one), nullptr);
    EXPECT_FALSE(cell(0)->thumbnailView()->showsPlaceholder());
}

TEST_F(LocalVideoListTest, PlayButtonOpensFullScreenPlayerOnTheFile) {
    const std::string path = makeVideo("play.mp4", "red", 2.0);
    LocalVideoList& screen = showScreen();
    ASSERT_EQ(screen.rowCount(), 1);

    QTest::mouseClick(cell(0)->playButton(), Qt::LeftButton);
    // The QPointer turns null once the player is deleted, which is how the checks below see that
    // Escape and the close button delete it.
    QPointer<VideoPlayerController> player = screen.playerController();
    ASSERT_FALSE(player.isNull());
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(player->isFullScreen());
    EXPECT_TRUE(player->isWindow());
    // The source is set once the file and the sound output have been checked.
    ASSERT_TRUE(waitFor([&] { return !player->player()->source().isEmpty(); }));
    EXPECT_EQ(player->player()->source(), QUrl::fromLocalFile(QString::fromStdString(path)));
    // Waits for either a known duration or an error, so a failed load also ends the wait and the
    // next check prints its reason.
    EXPECT_TRUE(waitFor([&] {
        return player->player()->duration() > 0 ||
               player->player()->error() != QMediaPlayer::NoError;
    }));
    EXPECT_EQ(player->player()->error(), QMediaPlayer::NoError)
        << player->player()->errorString().toStdString();
    // The 2-second video, in milliseconds, within 200.
    EXPECT_NEAR(player->player()->duration(), 2000, 200);
    EXPECT_EQ(player->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(waitFor([&] { return player->player()->position() > 0; }));

    // Escape closes and deletes the player; so does its close button.
    QTest::keyClick(player, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return player.isNull(); }));

    QTest::mouseClick(cell(0)->playButton(), Qt::LeftButton);
    player = screen.playerController();
    ASSERT_FALSE(player.isNull());
    QTest::mouseClick(player->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
    EXPECT_EQ(screen.playerController(), nullptr);
}

TEST_F(LocalVideoListTest, MoreButtonShowsTheRowMenuForThatVideo) {
    makeVideo("first.mp4", "red", 1.0);
    makeVideo("second.mp4", "blue", 1.0);
    LocalVideoList& screen = showScreen();
    ASSERT_EQ(screen.rowCount(), 2);
    ActionSheet* menu = screen.menuAction();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(screen.currentVideo(), nullptr);

    const std::vector<QString> texts = {QStringLiteral("删除"),       QStringLiteral("发布"),
                                        QStringLiteral("编辑"),       QStringLiteral("重命名"),
                                        QStringLiteral("保存到相册"), QStringLiteral("取消")};
    // Row 1 first, then row 0, so the second click moves the current video to a different record.
    for (const int row : {1, 0}) {
        SCOPED_TRACE(row);
        QTest::mouseClick(cell(row)->moreButton(), Qt::LeftButton);
        EXPECT_EQ(screen.currentVideo(), cell(row)->video());
        ASSERT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->title().toStdString(), cell(row)->video()->name());
        ASSERT_EQ(menu->numberOfButtons(), 6);
        EXPECT_EQ(menu->cancelButtonIndex(), LocalVideoList::kCancel);
        for (int index = 0; index < 6; ++index) {
            EXPECT_EQ(menu->buttonAtIndex(index)->text(), texts[index]);
            EXPECT_TRUE(menu->buttonAtIndex(index)->isEnabled());
        }
        QTest::mouseClick(menu->buttonAtIndex(LocalVideoList::kCancel), Qt::LeftButton);
        EXPECT_FALSE(menu->isVisible());
        // Cancelling closes the menu but keeps the chosen video.
        EXPECT_EQ(screen.currentVideo(), cell(row)->video());
    }

    // Escape closes the menu as "取消" does.
    QTest::mouseClick(cell(1)->moreButton(), Qt::LeftButton);
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(LocalVideoListTest, ScreenshotOfTwoRows) {
    makeVideo("screen-2024-05-01.mp4", "0x2e86de", 61.0);
    makeVideo("screen-2024-05-02.mp4", "0xff7f50", 3.2);
    LocalVideoList& screen = showScreen();
    ASSERT_EQ(screen.rowCount(), 2);
    ASSERT_TRUE(waitFor([&] { return thumbnailsArrived(); }));

    const QImage shot = screen.grab().toImage();
    ASSERT_EQ(shot.size(), screen.size());
    // The thumbnails are painted in the grab: the middle of each row's view.
    const std::vector<QColor> colours = {QColor(0xff, 0x7f, 0x50), QColor(0x2e, 0x86, 0xde)};
    for (int row = 0; row < 2; ++row) {
        const LazyImageView* view = cell(row)->thumbnailView();
        // The view's centre, mapped into the screen's coordinates where the grab was taken.
        const QPoint centre = view->mapTo(&screen, view->rect().center());
        EXPECT_TRUE(test::near(shot.pixelColor(centre), colours[row])) << row;
    }

    const std::filesystem::path folder = TREVALO_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / "list_two_rows.png").string()), "PNG"));
}

// Lets a main thread that opened the FIFO go after a while: a writer that
// comes and goes ends each wait for one. The test then fails on the timer.
class FifoRescue {
  public:
    // For the first 20 seconds the thread leaves the FIFO alone, then every 50 ms it opens and
    // closes it once. On Linux a read-write open with O_NONBLOCK returns at once even without a
    // reader, and each such open counts as a writer.
    explicit FifoRescue(std::string fifo) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!done_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) continue;
                const int writer = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        });
    }
    // Setting done_ ends the loop within about one 50 ms sleep, so the join waits only that long.
    ~FifoRescue() {
        done_ = true;
        thread_.join();
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

  private:
    const std::string fifo_;
    // Atomic because the thread reads it while the destructor writes it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(LocalVideoListFiles, FifoUnreadableAndSilentFilesLeaveTheWindowResponsive) {
    test::TempDir dir;
    ImageCache cache;
    ASSERT_TRUE(test::makeColourVideo((dir / "good.mp4").string(), "red", 320, 180, 1.0));
    // A recording on a file system that never answers.
    std::filesystem::copy_file(dir / "good.mp4", dir / "silent.mp4");
    test::HeldReader held("silent.mp4");
    // Opening a FIFO for reading waits for a writer.
    const std::string fifo = (dir / "fifo.mp4").string();
    // Named fifo.mp4 so that it passes the extension filter, yet it is still not listed: three
    // rows, not four.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    FifoRescue rescue(fifo);
    // Unreadable twice: no permission (root reads it anyway) and no MP4.
    const std::string locked = dir.write("locked.mp4", randomBytes(4096));
    // Mode 0 makes the open fail for a normal user; as root the read succeeds but the random bytes
    // are not an MP4, so either way the file ends up unreadable.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    // The timer that must keep firing on time while the list opens and reads.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer timer;
    timer.setInterval(50);
    // Each tick records the gap since the previous tick; with a 50 ms interval, a main thread held
    // up by a read would show as a gap far above 50.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    timer.start();
    {
        MovieLibrary library(dir.path(), cache, held.reader());
        LocalVideoList screen(library, cache);
        screen.resize(390, 400);
        screen.show();
        screen.viewWillAppear();

        // The FIFO is no recording; the others get rows at once.
        ASSERT_EQ(screen.rowCount(), 3);
        std::vector<std::string> names;
        for (int row = 0; row < 3; ++row)
            names.push_back(screen.cellForRow(row)->nameLabel()->text().toStdString());
        EXPECT_EQ(names, (std::vector<std::string>{"silent.mp4", "locked.mp4", "good.mp4"}));
        LocalVideoCell* silent = screen.cellForRow(0);
        LocalVideoCell* unreadable = screen.cellForRow(1);
        LocalVideoCell* good = screen.cellForRow(2);

        ASSERT_TRUE(waitFor([&] { return !good->thumbnailView()->showsPlaceholder(); }));
        EXPECT_EQ(good->lengthLabel()->text(), QStringLiteral("1秒"));
        // The silent file shows the placeholder once its time is up.
        ASSERT_TRUE(waitFor(
            [&] { return silent->video()->readState() == LocalVideo::ReadState::Unreadable; }));
        for (LocalVideoCell* cell : {silent, unreadable}) {
            SCOPED_TRACE(cell->video()->name());
            EXPECT_EQ(cell->video()->readState(), LocalVideo::ReadState::Unreadable);
            EXPECT_TRUE(cell->thumbnailView()->showsPlaceholder());
            EXPECT_EQ(cell->lengthLabel()->text(), QStringLiteral("0秒"));
        }
        // The timer fires after the reads, and never fell far behind: a bound
        // against a held main thread, far above the interval.
        ASSERT_TRUE(waitFor([&] { return last > MovieLibrary::kReadLimit.count(); }));
        EXPECT_LT(longestGap, 2000);
    }
    // The held read is let go only after the library and screen are destroyed; the wait then lets
    // any extraction still running end before cache goes.
    held.release();
    EXPECT_TRUE(test::waitForExtractions());
}

}  // namespace
}  // namespace trevalo
