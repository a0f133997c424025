/*
 * Exercises the editor screen end to end on an offscreen window. Each test copies a generated
 * ten-second recording into a fresh documents directory, opens an EditorViewController on a copy
 * of its record inside a CustomNavigationController, and drives it with mouse events routed
 * through the window. Exports go through FakeExporter, whose closure runs on the export session's
 * thread and shares its state with the test thread under one mutex. A test can hold an export
 * midway, inspect the busy screen, then release or cancel it. One test uses the real lossless
 * trimmer instead, and the checks read the slider, labels, player, toast and the requests the
 * exporter recorded.
 */
#include "EditorViewController.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QLabel>
#include <QMediaDevices>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AVPlayerView.h"
#include "ActionSheet.h"
#include "ActivityIndicatorView.h"
#include "CustomNavigationController.h"
#include "EditorTestHelpers.h"
#include "ExportSession.h"
#include "HXLCustomSlider.h"
#include "HXLDraggableButton.h"
#include "LocalVideo.h"
#include "MediaFiles.h"
#include "MediaInfo.h"
#include "MovieTrimmerExporter.h"
#include "PublishHandOver.h"
#include "ToastView.h"

namespace trevalo {
namespace {

using test::waitFor;

// The slider spans the window less its margins: 348 points, so the thumbs
// travel 300 points, 100 ms a third of a point over a 10 000 ms video.
constexpr int kSliderWidth = 348;
// The thumb is as wide as the slider is high, so the right thumb's left edge sits one thumb to the
// right of the stop position, and 348 less two thumbs leaves the 300 points of travel.
constexpr int kThumb = HXLCustomSlider::kHeight;

// 10 fps test picture with a tone, like a short recording.
bool makeRecording(const std::string& path, int seconds) {
    // Both lavfi sources take the same duration text, so picture and tone last equally and
    // -shortest ends the file with them. At 10 fps, -g 10 puts a keyframe every second.
    const std::string t = std::to_string(seconds);
    return test::runFfmpeg("-f lavfi -i testsrc=size=320x180:rate=10:duration=" + t +
                               " -f lavfi -i sine=frequency=440:sample_rate=32000:duration=" + t +
                               " -c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest",
                           path);
}

// Reads the whole file as bytes; callers check that the file exists first, so the empty result of
// an unopenable path is never recorded.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The export of the tests: records what it was asked, holds until released
// when asked to, then fails with a set text or copies the source whole.
class FakeExporter {
  public:
    // The closure captures this, so the FakeExporter must outlive every session given it. In
    // EditorTest, exporter_ is declared before navigation_ and the fixture's destructor resets
    // navigation_ first, so the editor goes before the fake.
    Exporter exporter() {
        return [this](const ExportRequest& request, const std::function<void(double)>& progress,
                      const std::atomic<bool>& cancel) { return run(request, progress, cancel); };
    }

    // Call this before the export starts: the next run then parks after reporting 0.5 until
    // release() or a cancel.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // Notifies after dropping the lock so the woken run can take the mutex at once. The run also
    // polls every 5 ms, so a missed notification only delays it.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // A non-empty message makes every later run fail with that text once any hold ends. An empty
    // one leaves runs copying the source.
    void failWith(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }
    // True only while a run is parked in the hold loop. Tests wait on it to know the export has
    // started, reported 0.5 and is blocked.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<ExportRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The target's contents when each export began (nullopt: no file).
    std::vector<std::optional<std::string>> targetsAtStart() {
        std::lock_guard lock(mutex_);
        return targetsAtStart_;
    }

  private:
    // Order matters: the request and the target's prior contents are recorded before anything is
    // written, progress is reported, the hold is kept, and then a cancel wins over a set failure,
    // which wins over the copy.
    ExportResult run(const ExportRequest& request, const std::function<void(double)>& progress,
                     const std::atomic<bool>& cancel) {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // The snapshot is taken before the copy, so a test can prove an earlier file of the same
        // name still existed when the export began.
        targetsAtStart_.push_back(std::filesystem::exists(request.targetPath)
                                      ? std::optional(readFile(request.targetPath))
                                      : std::nullopt);
        // Called with the lock held. The editor shows 0.5 as 500 on its progress bar, which the
        // export test waits for.
        progress(0.5);
        waiting_ = held_;
        while (held_ && !cancel.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        waiting_ = false;
        // Checked before the copy, so a cancelled run never writes the target. The leaving test
        // relies on this when it finds no rec001_cut.mp4.
        if (cancel.load()) return {false, true, "cancelled"};
        if (!failure_.empty()) return {false, false, failure_};
        std::error_code error;
        // The copy takes the whole source and replaces any earlier result, so after a fake export
        // the editor loads a full 10 000 ms file again, whatever was selected.
        std::filesystem::copy_file(request.sourcePath, request.targetPath,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return {false, false, error.message()};
        progress(1.0);
        return {true, false, {}};
    }

    // Shared between the test thread and the export thread, which runs run().
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;                                       // guarded by mutex_
    bool waiting_ = false;                                    // guarded by mutex_
    std::string failure_;                                     // guarded by mutex_
    std::vector<ExportRequest> requests_;                     // guarded by mutex_
    std::vector<std::optional<std::string>> targetsAtStart_;  // guarded by mutex_
};

// TREVALO_SCREENSHOT_DIR is a compile-time string that is joined to the name by literal
// concatenation. The directory is created first, and a failed grab or save only fails an
// expectation, so the test goes on.
void saveScreenshot(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(TREVALO_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TREVALO_SCREENSHOT_DIR "/") + name;
    const QPixmap picture = window->grab();
    EXPECT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
}

// Gives each test a fresh documents directory holding rec001.mp4, a record describing it, and
// helpers to open the editor, drag thumbs and wait on the player and export.
class EditorTest : public ::testing::Test {
  protected:
    // The recording is generated once for the suite and copied per test, so a test may replace its
    // copy without affecting the others.
    static void SetUpTestSuite() {
        recordings_ = new test::TempDir("trevalo-editor");
        ASSERT_TRUE(makeRecording((recordings_->path() / "ten.mp4").string(), 10));
    }
    static void TearDownTestSuite() {
        delete recordings_;
        recordings_ = nullptr;
    }

    // record_ stands for the library's entry. The editor receives copySelf() of it, so tests can
    // check the entry keeps its path and name after an export.
    EditorTest() {
        source_ = (documents_.path() / "rec001.mp4").string();
        std::filesystem::copy_file(recordings_->path() / "ten.mp4", source_);
        record_ = std::make_shared<LocalVideo>();
        record_->setName("rec001.mp4");
        record_->setFilePath(source_);
        record_->setFileSize(std::filesystem::file_size(source_));
        record_->setDuration(10.0f);
    }

    // Resets navigation_ first so the editor and its export session go while exporter_ and the
    // other members are still alive, then lets pending events run.
    ~EditorTest() override {
        navigation_.reset();
        QApplication::processEvents();
    }

    // The editor on a copy of the record, pushed onto a window as the list
    // pushes it, loaded.
    EditorViewController& openEditor(Exporter exporter = {}) {
        // A plain root screen sits under the editor, so the editor is pushed as from the list and
        // popping returns to that root.
        navigation_ = std::make_unique<CustomNavigationController>(new BaseViewController);
        navigation_->show();
        // An exporter passed in (the real trimmer) replaces the fake.
        editor_ = new EditorViewController(record_->copySelf(), documents_.path(),
                                           exporter ? exporter : exporter_.exporter());
        // The publish step is replaced by recording the hand-over and platform, so no publish
        // screen opens.
        editor_->setPublishOpener(
            [this](EditorViewController&, std::shared_ptr<LocalVideo> video, int platform) {
                handedOver_.push_back({PublishHandOver::publishVideo(*video), platform});
            });
        navigation_->pushViewController(editor_);
        // The duration is read after the push, so the editor counts as loaded once its logic
        // reports a positive maximum.
        EXPECT_TRUE(waitFor([&] { return editor_->logic().valueMax() > 0; }));
        return *editor_;
    }

    void drag(bool leftThumb, int x) {
        HXLCustomSlider* s = editor_->slider();
        // Presses the chosen thumb at its middle and moves it until its left edge reaches x in
        // slider points.
        test::dragThumb(*s, leftThumb ? s->buttonLeft() : s->buttonRight(), x);
    }
    // The left thumb's x for a start of `ms`, the right thumb's for a stop.
    static int startX(int ms) { return ms * 3 / 100; }
    // 300 points over 10 000 ms is 3 points per 100 ms, so startX(2000) is 60. A stop also adds
    // the thumb width: stopX(8000) is 24 + 240 = 264. The products stay exact for multiples of 100
    // ms.
    static int stopX(int ms) { return kThumb + ms * 3 / 100; }

    bool playerNear(qint64 ms) {
        // Allows 150 ms either way, since a seek lands near the asked position rather than on it.
        return waitFor([&] { return std::abs(editor_->player()->position() - ms) <= 150; });
    }
    bool exportEnded() {
        return waitFor([&] { return !editor_->exportSession()->running(); });
    }
    // A whole load shows the full range selected, a grey right thumb, export off, and both the
    // start label and the playback time at zero. durationMs only bounds valueMax within 100 ms;
    // the other checks compare against it.
    void expectWholeVideoLoaded(qint64 durationMs) {
        HXLCustomSlider* s = editor_->slider();
        EXPECT_NEAR(editor_->logic().valueMax(), durationMs, 100);
        EXPECT_EQ(s->valueMax(), editor_->logic().valueMax());
        EXPECT_EQ(s->valueMin(), 0);
        EXPECT_EQ(s->valueMinCurrent(), 0);
        EXPECT_EQ(s->valueMaxCurrent(), s->valueMax());
        EXPECT_EQ(s->buttonRight()->tag(), HXLCustomSlider::kTagGray);
        EXPECT_FALSE(editor_->editButton()->isEnabled());
        EXPECT_EQ(editor_->minLabel()->text(), "00:00:00");
        EXPECT_EQ(editor_->playerSlider()->maximum(), s->valueMax());
        EXPECT_EQ(editor_->playerSlider()->value(), 0);
        EXPECT_EQ(editor_->timeLabel()->text(), "00:00:00");
    }

    static test::TempDir* recordings_;
    test::TempDir documents_{"trevalo-editor-docs"};
    std::string source_;
    std::shared_ptr<LocalVideo> record_;
    FakeExporter exporter_;
    std::unique_ptr<CustomNavigationController> navigation_;
    // Turns null when the editor is deleted, which the leaving test waits for.
    QPointer<EditorViewController> editor_;
    std::vector<std::pair<std::shared_ptr<PublishVideo>, int>> handedOver_;
};

test::TempDir* EditorTest::recordings_ = nullptr;

TEST_F(EditorTest, OpensOnTheWholeVideoWithExportOff) {
    EditorViewController& editor = openEditor();
    // Expects the Chinese titles for "edit" and "publish".
    EXPECT_EQ(navigation_->titleLabel()->text(), "编辑");
    EXPECT_EQ(navigation_->rightButton()->text(), "发布");
    ASSERT_EQ(editor.slider()->width(), kSliderWidth);
    expectWholeVideoLoaded(10000);
    EXPECT_EQ(editor.logic().valueMax(), 10000);
    EXPECT_EQ(editor.maxLabel()->text(), "00:00:10");
    EXPECT_TRUE(editor.playButton()->isVisible());
    EXPECT_FALSE(editor.indicatorView()->isVisible());
    EXPECT_EQ(editor.player()->source(), QUrl::fromLocalFile(QString::fromStdString(source_)));
    // Without a sound device the player plays without sound output.
    if (QMediaDevices::audioOutputs().isEmpty()) {
        EXPECT_EQ(editor.audioOutput(), nullptr);
    }
}

// Each row drags one thumb and expects the range, the export button, the labels and the seek.
// Export turns on only once at least a second is dropped: dropping 800 ms leaves it off, 1000 ms
// turns it on, and a stop at 9300 (700 ms dropped) turns it off again. The labels show whole
// seconds, so 9300 reads 00:00:09.
TEST_F(EditorTest, DraggingTheThumbsSeeksAndEnablesExportOnlyWhenASecondIsDropped) {
    EditorViewController& editor = openEditor();
    ASSERT_EQ(editor.slider()->width(), kSliderWidth);
    struct Drag {
        bool leftThumb;
        int x;
        int32_t start, stop;
        bool enabled;
        qint64 seek;
        const char* minText;
        const char* maxText;
    };
    // x values come from startX/stopX, so start 800 is x 24 and stop 9000 is x 294.
    const std::vector<Drag> drags = {
        {true, startX(800), 800, 10000, false, 800, "00:00:00", "00:00:10"},
        {true, startX(1000), 1000, 10000, true, 1000, "00:00:01", "00:00:10"},
        {true, 0, 0, 10000, false, 0, "00:00:00", "00:00:10"},
        {false, stopX(9000), 0, 9000, true, 9000, "00:00:00", "00:00:09"},
        {false, stopX(9300), 0, 9300, false, 9300, "00:00:00", "00:00:09"},
        // The left thumb into the right one pushes it: start equal to stop.
        {true, startX(9500), 9500, 9500, true, 9500, "00:00:09", "00:00:09"},
        {false, stopX(5000), 5000, 5000, true, 5000, "00:00:05", "00:00:05"},
    };
    for (const Drag& d : drags) {
        drag(d.leftThumb, d.x);
        const std::string at = (d.leftThumb ? "left to " : "right to ") + std::to_string(d.x);
        EXPECT_EQ(editor.slider()->valueMinCurrent(), d.start) << at;
        EXPECT_EQ(editor.slider()->valueMaxCurrent(), d.stop) << at;
        EXPECT_LE(editor.slider()->valueMinCurrent(), editor.slider()->valueMaxCurrent()) << at;
        EXPECT_EQ(editor.editButton()->isEnabled(), d.enabled) << at;
        EXPECT_EQ(editor.minLabel()->text(), d.minText) << at;
        EXPECT_EQ(editor.maxLabel()->text(), d.maxText) << at;
        // The player seeks to the time of the thumb that moved last.
        EXPECT_TRUE(playerNear(d.seek)) << at << ": at " << editor.player()->position();
    }
}

TEST_F(EditorTest, ExportOfTheSelectionContinuesOnTheNewFile) {
    // An earlier result of the same name stays until the new one is done.
    const std::string target = (documents_.path() / "rec001_cut.mp4").string();
    // An earlier result under the target name, checked against what the fake saw at export start.
    std::ofstream(target) << "earlier result";
    EditorViewController& editor = openEditor();
    // Start at 2000 ms (x 60) and stop at 8000 ms (x 264), dropping 4000 ms, so export is enabled.
    drag(true, startX(2000));
    drag(false, stopX(8000));
    ASSERT_TRUE(editor.editButton()->isEnabled());
    // Paused at the moved trim point: the picture and, at the observer's
    // next tick, the playback slider show it.
    EXPECT_TRUE(waitFor([&] { return !editor.playbackView()->currentImage().isNull(); }));
    // The right thumb moved last, so the player rests at 8000 ms and the labels show eight
    // seconds.
    EXPECT_TRUE(waitFor([&] { return editor.timeLabel()->text() == "00:00:08"; }));
    EXPECT_EQ(editor.playerSlider()->value(), 8000);
    saveScreenshot(navigation_.get(), QStringLiteral("editor_selection.png"));

    // Held so the busy screen can be inspected before the export finishes.
    exporter_.hold();
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return exporter_.waiting(); }));
    // While it runs: the spinner turns, the screen takes no input, the
    // progress bar follows the export.
    EXPECT_TRUE(editor.indicatorView()->isAnimating());
    EXPECT_TRUE(editor.indicatorView()->isVisible());
    EXPECT_FALSE(editor.isEnabled());
    // The progress bar is refreshed from a 100 ms timer, so it can take a moment to reach 500.
    EXPECT_TRUE(editor.progressTimer().isActive());
    EXPECT_EQ(editor.progressTimer().interval(), 100);
    EXPECT_TRUE(waitFor([&] { return editor.progressView()->value() == 500; }));
    saveScreenshot(navigation_.get(), QStringLiteral("editor_exporting.png"));
    exporter_.release();
    ASSERT_TRUE(exportEnded());

    const std::vector<ExportRequest> requests = exporter_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sourcePath, source_);
    EXPECT_EQ(requests[0].targetPath, target);
    EXPECT_EQ(requests[0].startMs, 2000);
    EXPECT_EQ(requests[0].stopMs, 8000);
    // The earlier file was still there when the export began: the editor does not delete it before
    // exporting.
    EXPECT_EQ(exporter_.targetsAtStart()[0], std::optional<std::string>("earlier result"));

    // Done: "保存成功" in green, the screen back, the editor on the new file
    // with all of it selected.
    EXPECT_FALSE(editor.indicatorView()->isVisible());
    EXPECT_TRUE(editor.isEnabled());
    EXPECT_FALSE(editor.progressTimer().isActive());
    EXPECT_EQ(editor.progressView()->value(), 0);
    EXPECT_TRUE(editor.toastView()->isVisible());
    EXPECT_EQ(editor.toastView()->text(), "保存成功");
    EXPECT_TRUE(editor.toastView()->styleSheet().contains("color: #00b04f"));
    // #00b04f is 0, 176, 79 in decimal, so the toast's style and savedColor agree.
    EXPECT_EQ(EditorViewController::savedColor().name(), QColor(0, 176, 79).name());
    EXPECT_EQ(editor.editVideo()->filePath(), target);
    EXPECT_EQ(editor.editVideo()->name(), "rec001_cut.mp4");
    EXPECT_EQ(editor.player()->source(), QUrl::fromLocalFile(QString::fromStdString(target)));
    // The fake copied the whole 10-second source, so the new file loads as 10 000 ms, fully
    // selected.
    expectWholeVideoLoaded(10000);
    saveScreenshot(navigation_.get(), QStringLiteral("editor_saved.png"));
    // The library's record is untouched.
    EXPECT_EQ(record_->filePath(), source_);
    EXPECT_EQ(record_->name(), "rec001.mp4");
    // Lets the toast time out before the publish button is pressed.
    EXPECT_TRUE(waitFor([&] { return editor.toastView()->isHidden(); }));

    // The publish choice hands over the trimmed file, titled without ".mp4".
    QTest::mouseClick(navigation_->rightButton(), Qt::LeftButton);
    ActionSheet* sheet = editor.platformSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->title(), "发布至:");
    // Two platforms and a cancel button ("publish to:", then the platform names and "cancel").
    ASSERT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->buttonAtIndex(0)->text(), "优酷网");
    EXPECT_EQ(sheet->buttonAtIndex(1)->text(), "KovraTV");
    EXPECT_EQ(sheet->buttonAtIndex(2)->text(), "取消");
    // Choosing the second platform hands over the trimmed file with its name stem as the title.
    QTest::mouseClick(sheet->buttonAtIndex(1), Qt::LeftButton);
    ASSERT_EQ(handedOver_.size(), 1u);
    EXPECT_EQ(handedOver_[0].second, PublishHandOver::kKovra);
    EXPECT_EQ(handedOver_[0].first->filePath(), target);
    EXPECT_EQ(handedOver_[0].first->pName(), "rec001_cut");
    // Opening the sheet again and cancelling hands nothing over.
    QTest::mouseClick(navigation_->rightButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->buttonAtIndex(2), Qt::LeftButton);
    EXPECT_EQ(handedOver_.size(), 1u);

    // A second trim cuts the result further.
    drag(false, stopX(5000));
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(exportEnded());
    ASSERT_EQ(exporter_.requests().size(), 2u);
    EXPECT_EQ(exporter_.requests()[1].sourcePath, target);
    EXPECT_EQ(exporter_.requests()[1].targetPath,
              (documents_.path() / "rec001_cut_cut.mp4").string());
    EXPECT_EQ(editor.editVideo()->name(), "rec001_cut_cut.mp4");
}

TEST_F(EditorTest, AFailedExportSaysSoWithItsCauseAndStaysOnTheSource) {
    EditorViewController& editor = openEditor();
    drag(true, startX(3000));
    // The fake fails with this text instead of copying, as a full disk would.
    exporter_.failWith("No space left on device");
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(exportEnded());
    EXPECT_FALSE(editor.indicatorView()->isVisible());
    EXPECT_FALSE(editor.indicatorView()->isAnimating());
    EXPECT_TRUE(editor.isEnabled());
    EXPECT_FALSE(editor.progressTimer().isActive());
    EXPECT_EQ(editor.progressView()->value(), 0);
    EXPECT_TRUE(editor.toastView()->isVisible());
    // The failure toast starts with "save failed" and carries the exporter's text in red.
    EXPECT_TRUE(editor.toastView()->text().startsWith("保存失败"));
    EXPECT_TRUE(editor.toastView()->text().contains("No space left on device"));
    EXPECT_TRUE(editor.toastView()->styleSheet().contains("color: #ff0000"));
    // After a failure, the file, its name and the player's source stay on the original.
    EXPECT_EQ(editor.editVideo()->filePath(), source_);
    EXPECT_EQ(editor.editVideo()->name(), "rec001.mp4");
    EXPECT_EQ(editor.player()->source(), QUrl::fromLocalFile(QString::fromStdString(source_)));
    // The selection stays and can be exported again.
    EXPECT_EQ(editor.slider()->valueMinCurrent(), 3000);
    EXPECT_TRUE(editor.editButton()->isEnabled());
}

TEST_F(EditorTest, TheLosslessTrimCutsTheSelectionAndTheEditorPlaysTheResult) {
    // The real lossless trimmer replaces the fake, so the result really holds only the selection.
    EditorViewController& editor = openEditor(movieTrimmerExporter());
    drag(true, startX(2000));
    drag(false, stopX(8000));
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(exportEnded());
    const std::string cut = (documents_.path() / "rec001_cut.mp4").string();
    EXPECT_EQ(editor.toastView()->text(), "保存成功");
    // 8000 − 2000 ms gives 6.0 s, allowed 0.15 s either way.
    EXPECT_NEAR(platform::mediaDuration(cut), 6.0, 0.15);
    EXPECT_EQ(editor.editVideo()->filePath(), cut);
    // The file size is taken from the new file, not carried over from the source.
    EXPECT_EQ(editor.editVideo()->fileSize(), std::filesystem::file_size(cut));
    // The reload happens after the export ends, so the test waits for the 6000 ms maximum before
    // checking the rest.
    ASSERT_TRUE(waitFor([&] { return std::abs(editor.logic().valueMax() - 6000) <= 150; }));
    expectWholeVideoLoaded(6000);
    QTest::mouseClick(editor.playButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return editor.player()->position() > 0; }));

    // Start equal to stop can be asked for; the trim refuses an empty span
    // and the editor says why and stays on its file.
    drag(true, 90);
    drag(false, 90 + kThumb);
    ASSERT_EQ(editor.slider()->valueMinCurrent(), editor.slider()->valueMaxCurrent());
    ASSERT_TRUE(editor.editButton()->isEnabled());
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(exportEnded());
    EXPECT_TRUE(editor.toastView()->text().startsWith("保存失败\n"));
    EXPECT_TRUE(editor.toastView()->text().contains("empty"));
    EXPECT_EQ(editor.editVideo()->filePath(), cut);
    // The refused trim leaves no target file behind.
    EXPECT_FALSE(std::filesystem::exists(documents_.path() / "rec001_cut_cut.mp4"));
    EXPECT_TRUE(editor.isEnabled());
}

TEST_F(EditorTest, PlayPauseAndTheEndOfPlay) {
    EditorViewController& editor = openEditor();
    QTest::mouseClick(editor.playButton(), Qt::LeftButton);
    // The play button hides while playing.
    EXPECT_TRUE(editor.playButton()->isHidden());
    EXPECT_EQ(editor.player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(waitFor([&] { return editor.player()->position() > 0; }));
    EXPECT_TRUE(waitFor([&] { return !editor.playbackView()->currentImage().isNull(); }));

    // A click on the picture (beside the button) pauses and brings the
    // button back.
    const QPoint corner(20, 20);
    QTest::mouseClick(editor.playbackView(), Qt::LeftButton, {}, corner);
    EXPECT_TRUE(editor.playButton()->isVisible());
    EXPECT_EQ(editor.player()->playbackState(), QMediaPlayer::PausedState);
    // A second click on the picture does nothing while paused.
    QTest::mouseClick(editor.playbackView(), Qt::LeftButton, {}, corner);
    EXPECT_EQ(editor.player()->playbackState(), QMediaPlayer::PausedState);

    // Played to the end: back at the start with the button shown.
    editor.player()->setPosition(9300);
    QTest::mouseClick(editor.playButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return editor.playButton()->isVisible(); }));
    EXPECT_EQ(editor.playerSlider()->value(), 0);
    EXPECT_TRUE(playerNear(0));

    // The playback slider seeks.
    editor.playerSlider()->setValue(4200);
    EXPECT_TRUE(playerNear(4200));
}

TEST_F(EditorTest, ThePositionObserverShowsWholeSecondsEverySecond) {
    // Replaces this test's copy with a 62-second recording, so the time label has to show minutes.
    std::filesystem::remove(source_);
    ASSERT_TRUE(makeRecording(source_, 62));
    EditorViewController& editor = openEditor();
    EXPECT_NEAR(editor.logic().valueMax(), 62000, 100);
    EXPECT_EQ(editor.playbackTimeObserver().interval(), 1000);
    EXPECT_TRUE(editor.playbackTimeObserver().isActive());
    editor.player()->setPosition(61700);
    ASSERT_TRUE(playerNear(61700));
    // 61 700 ms is shown in whole seconds: 61 s is 00:01:01, and the slider holds 61 000.
    EXPECT_TRUE(waitFor([&] { return editor.timeLabel()->text() == "00:01:01"; }));
    EXPECT_EQ(editor.playerSlider()->value(), 61000);
}

TEST_F(EditorTest, LeavingPausesAndStopsObservingGoingAwayEndsTheExport) {
    EditorViewController& editor = openEditor();
    QTest::mouseClick(editor.playButton(), Qt::LeftButton);
    ASSERT_EQ(editor.player()->playbackState(), QMediaPlayer::PlayingState);

    // Another screen on top: the editor pauses and stops observing.
    navigation_->pushViewController(new BaseViewController);
    EXPECT_EQ(editor.player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_FALSE(editor.playButton()->isHidden());
    EXPECT_FALSE(editor.playbackTimeObserver().isActive());
    // Back: loaded again.
    navigation_->popViewController();
    EXPECT_TRUE(editor.playbackTimeObserver().isActive());
    expectWholeVideoLoaded(10000);

    // Back to the list during an export: the export is cancelled.
    drag(true, startX(2000));
    exporter_.hold();
    QTest::mouseClick(editor.editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return exporter_.waiting(); }));
    // Leaving during a held export deletes the editor. No event loop is running, so deferred
    // deletions are flushed by hand until the QPointer clears.
    navigation_->popViewController();
    EXPECT_TRUE(waitFor([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor_.isNull();
    }));
    // The held run saw the cancel and ended, and since cancel is checked before the copy, no
    // target was written.
    EXPECT_FALSE(exporter_.waiting());
    EXPECT_FALSE(std::filesystem::exists(documents_.path() / "rec001_cut.mp4"));
}

}  // namespace
}  // namespace trevalo
