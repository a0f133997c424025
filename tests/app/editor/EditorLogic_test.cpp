/*
 * Tests EditorLogic, the state behind trimming a LocalVideo into a new file in a given folder.
 * Each test builds a record with video() and an EditorLogic over it. resetParams sets the length
 * in ms, customSliderValueChanged takes the selection and returns where to seek, editAction builds
 * the ExportRequest, and exportFinished either moves the record to the new file or leaves it as it
 * was. The cases pin output naming, the one-second rule for export, playback ticks and what an
 * export's outcome does.
 */
#include "EditorLogic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace trevalo {
namespace {

// A record whose path is folder joined with its name, 1234 bytes long and 10 s in duration; no
// file is created.
std::shared_ptr<LocalVideo> video(const std::filesystem::path& folder, const std::string& name) {
    auto v = std::make_shared<LocalVideo>();
    v->setName(name);
    v->setFilePath((folder / name).string());
    v->setFileSize(1234);
    v->setDuration(10.0f);
    return v;
}

TEST(EditorLogic, OutputNameIsTheNameWithoutExtensionAndCutNeverTheSource) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Every .mp4, in any letter case, turns into _cut.mp4, as a.mp4.mp4 → a_cut.mp4_cut.mp4 shows.
    // A name without .mp4 loses any other extension and gets _cut.mp4, so clip.mov → clip_cut.mp4,
    // and an empty name gives _cut.mp4.
    const std::vector<Case> cases = {
        {"rec001.mp4", "rec001_cut.mp4"},
        {"rec001_cut.mp4", "rec001_cut_cut.mp4"},
        {"REC.MP4", "REC_cut.mp4"},
        {"Clip.Mp4", "Clip_cut.mp4"},
        {"a.mp4.mp4", "a_cut.mp4_cut.mp4"},
        {"my.mp4 clip.mp4", "my_cut.mp4 clip_cut.mp4"},
        {"clip.mov", "clip_cut.mp4"},
        {"noextension", "noextension_cut.mp4"},
        {".mp4", "_cut.mp4"},
        {"", "_cut.mp4"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // Each case gets fresh logic. The name from the argument and the default name must agree,
        // and the target is that name in dir, never the source path.
        EditorLogic logic(video(dir.path(), c.name), dir.path());
        EXPECT_EQ(logic.trimedVideoName(c.name), c.expected) << c.name;
        EXPECT_EQ(logic.trimedVideoName(), c.expected) << c.name;
        const ExportRequest request = logic.editAction();
        EXPECT_EQ(request.targetPath, (dir.path() / c.expected).string()) << c.name;
        EXPECT_NE(request.targetPath, request.sourcePath) << c.name;
    }
}

TEST(EditorLogic, OutputPathAvoidsTheSourceWhenTheRecordsNameIsNotItsFiles) {
    test::TempDir dir;
    // A record named x.mp4 whose file is x_cut.mp4 (renamed under it).
    auto v = video(dir.path(), "x.mp4");
    // By its name, x.mp4 would give x_cut.mp4, which is the source's own file, so the target must
    // come from the file's name instead: x_cut_cut.mp4.
    v->setFilePath((dir.path() / "x_cut.mp4").string());
    std::ofstream(v->filePath()) << "source";
    EditorLogic logic(v, dir.path());
    const ExportRequest request = logic.editAction();
    EXPECT_EQ(request.targetPath, (dir.path() / "x_cut_cut.mp4").string());
    EXPECT_EQ(logic.trimedVideoName(), "x_cut_cut.mp4");

    // The same file reached through another spelling of its folder.
    auto w = video(dir.path(), "y.mp4");
    // No file is created for this record, and the ./ in its path still does not hide that
    // y_cut.mp4 would be the source.
    w->setFilePath((dir.path() / "." / "y_cut.mp4").string());
    EditorLogic other(w, dir.path());
    EXPECT_EQ(other.editAction().targetPath, (dir.path() / "y_cut_cut.mp4").string());
}

TEST(EditorLogic, ExportNeedsASecondDroppedAtOneEndAndSeeksToTheMovedPoint) {
    // Steps of one editing session over a 10 000 ms video.
    struct Step {
        int32_t min, max;
        bool enabled;
        std::optional<int32_t> seek;
        std::string minText, maxText;
    };
    // Each step is compared with the one before. Seek goes to the end that moved, is none when
    // neither end moved, and goes to the start when both did. Export turns on once one end lies at
    // least 1000 ms inside: 999 fails and 1000 passes at the start, and 9001 fails and 9000 passes
    // at the stop. Texts floor to whole seconds, so 9995 ms reads 00:00:09.
    const std::vector<Step> steps = {
        {800, 10000, false, 800, "00:00:00", "00:00:10"},
        {999, 10000, false, 999, "00:00:00", "00:00:10"},
        {1000, 10000, true, 1000, "00:00:01", "00:00:10"},
        {0, 10000, false, 0, "00:00:00", "00:00:10"},
        {0, 9001, false, 9001, "00:00:00", "00:00:09"},
        {0, 9000, true, 9000, "00:00:00", "00:00:09"},
        {0, 9000, true, std::nullopt, "00:00:00", "00:00:09"},
        // Start equal to stop: no minimum length.
        {4000, 4000, true, 4000, "00:00:04", "00:00:04"},
        {4000, 10000, true, 10000, "00:00:04", "00:00:10"},
        // Both moved (a push): the start wins.
        {9990, 9995, true, 9990, "00:00:09", "00:00:09"},
    };
    test::TempDir dir;
    EditorLogic logic(video(dir.path(), "rec001.mp4"), dir.path());
    // Right after a reset, the whole video is selected and export is off.
    logic.resetParams(10000);
    EXPECT_EQ(logic.valueMax(), 10000);
    EXPECT_FALSE(logic.editEnabled());
    EXPECT_EQ(logic.minText(), "00:00:00");
    EXPECT_EQ(logic.maxText(), "00:00:10");
    for (const Step& s : steps) {
        const std::optional<int32_t> seek = logic.customSliderValueChanged(s.min, s.max);
        const std::string at = std::to_string(s.min) + ".." + std::to_string(s.max);
        EXPECT_EQ(logic.editEnabled(), s.enabled) << at;
        EXPECT_EQ(seek, s.seek) << at;
        EXPECT_EQ(logic.startTime(), static_cast<float>(s.min)) << at;
        EXPECT_EQ(logic.stopTime(), static_cast<float>(s.max)) << at;
        EXPECT_EQ(logic.minText(), s.minText) << at;
        EXPECT_EQ(logic.maxText(), s.maxText) << at;
    }

    // A reload selects the whole video again: moving the stop then seeks
    // to the stop, not to the start of the earlier selection.
    logic.resetParams(6000);
    EXPECT_FALSE(logic.editEnabled());
    EXPECT_EQ(logic.maxText(), "00:00:06");
    EXPECT_EQ(logic.customSliderValueChanged(0, 5000), std::optional<int32_t>(5000));
    EXPECT_TRUE(logic.editEnabled());

    // A video shorter than a second can never be exported; an unknown
    // duration neither.
    logic.resetParams(900);
    // The comma operator applies the selection first and then reads editEnabled. At 900 ms, 0..0
    // drops only 900 ms from the stop, short of the 1000 needed.
    EXPECT_FALSE((logic.customSliderValueChanged(0, 0), logic.editEnabled()));
    logic.resetParams(0);
    EXPECT_FALSE((logic.customSliderValueChanged(0, 0), logic.editEnabled()));
}

TEST(EditorLogic, PlaybackTickShowsWholeSeconds) {
    struct Case {
        int64_t positionMs;
        int64_t slider;
        std::string text;
    };
    // The slider takes the position floored to whole seconds, in ms: 61700 → 61000, read as
    // 00:01:01; 3599999 → 3599000, still 00:59:59; a negative position clamps to 0.
    const std::vector<Case> cases = {
        {61700, 61000, "00:01:01"},     {0, 0, "00:00:00"},
        {999, 0, "00:00:00"},           {1000, 1000, "00:00:01"},
        {3599999, 3599000, "00:59:59"}, {3600000, 3600000, "01:00:00"},
        {-40, 0, "00:00:00"},
    };
    for (const Case& c : cases) {
        const EditorLogic::PlaybackTick tick = EditorLogic::playbackTick(c.positionMs);
        EXPECT_EQ(tick.sliderValue, c.slider) << c.positionMs;
        EXPECT_EQ(tick.text, c.text) << c.positionMs;
    }
}

TEST(EditorLogic, ASuccessfulExportMovesTheEditorToTheNewFileAFailedOneDoesNot) {
    test::TempDir dir;
    auto v = video(dir.path(), "rec001.mp4");
    EditorLogic logic(v, dir.path());
    logic.resetParams(10000);
    // Selects 2000..8000, dropping 2 s at each end.
    logic.customSliderValueChanged(2000, 8000);

    ExportRequest request = logic.editAction();
    // exporting stays true from editAction until exportFinished is called.
    EXPECT_TRUE(logic.exporting());
    EXPECT_EQ(request.sourcePath, (dir.path() / "rec001.mp4").string());
    EXPECT_EQ(request.startMs, 2000);
    EXPECT_EQ(request.stopMs, 8000);
    // A failed export leaves the record's path, name and size exactly as they were.
    logic.exportFinished(false);
    EXPECT_FALSE(logic.exporting());
    EXPECT_EQ(v->filePath(), (dir.path() / "rec001.mp4").string());
    EXPECT_EQ(v->name(), "rec001.mp4");
    EXPECT_EQ(v->fileSize(), 1234u);

    request = logic.editAction();
    // Gives the target 12 bytes, so on success fileSize reads 12 and duration becomes 6 s, the
    // 8000 − 2000 ms that were kept.
    std::ofstream(request.targetPath) << "twelve bytes";
    logic.exportFinished(true);
    EXPECT_EQ(v->filePath(), (dir.path() / "rec001_cut.mp4").string());
    EXPECT_EQ(v->name(), "rec001_cut.mp4");
    EXPECT_EQ(v->fileSize(), 12u);
    EXPECT_FLOAT_EQ(v->duration(), 6.0f);

    logic.resetParams(6000);
    logic.customSliderValueChanged(1000, 6000);
    // The record now carries the cut's name, so the next export targets rec001_cut_cut.mp4 and
    // never overwrites the first cut.
    EXPECT_EQ(logic.editAction().targetPath, (dir.path() / "rec001_cut_cut.mp4").string());
}

}  // namespace
}  // namespace trevalo
