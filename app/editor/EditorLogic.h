// The trim editor's rules, without widgets: the selection and when it may be
// exported, the time texts, the output name and path, and the export's
// state. The screen forwards its events here and shows the results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Exporter.h"
#include "LocalVideo.h"

namespace trevalo {

class EditorLogic {
  public:
    // A selection must drop at least this much at one end to be exported.
    static constexpr int32_t kMinimumCutMs = 1000;

    // Main thread. Edits `editVideo` (owned by the editor: a copy of the
    // library's record); the output goes into `documents`.
    EditorLogic(std::shared_ptr<LocalVideo> editVideo, std::filesystem::path documents);

    // Main thread. The video being edited; after a successful export, the
    // new file.
    const std::shared_ptr<LocalVideo>& editVideo() const { return editVideo_; }

    // Main thread; the video's duration in milliseconds became known (0
    // while unknown). The whole video is selected, export is off.
    void resetParams(int64_t durationMs);
    // Main thread. The range slider's maximum: the duration in milliseconds.
    int32_t valueMax() const { return valueMax_; }

    // Main thread; the range slider was dragged to [minCurrent, maxCurrent].
    // Returns where to seek in milliseconds: to the start when it moved,
    // else to the stop when that moved, else nothing.
    std::optional<int32_t> customSliderValueChanged(int32_t minCurrent, int32_t maxCurrent);
    // Main thread. The last trim points, milliseconds.
    float startTime() const { return startTime_; }
    float stopTime() const { return stopTime_; }
    // Main thread. True when the selection drops a second at one end.
    bool editEnabled() const { return editEnabled_; }
    // Main thread. The texts under the slider's ends: "HH:MM:SS".
    std::string minText() const;
    std::string maxText() const;

    // What a tick of the playback position shows: the playback slider's
    // value (whole seconds in milliseconds) and the time text.
    struct PlaybackTick {
        int64_t sliderValue = 0;
        std::string text;
    };
    // Any thread.
    static PlaybackTick playbackTick(int64_t positionMs);

    // The output name for a video named `name` (platform::trimmedMovieName:
    // every ".mp4" becomes "_cut.mp4"; another extension is replaced by
    // "_cut.mp4"); never `name` itself. Main thread; also stored as
    // trimedVideoName().
    std::string trimedVideoName(const std::string& name);
    const std::string& trimedVideoName() const { return trimedVideoName_; }
    const std::string& trimedVideoPath() const { return trimedVideoPath_; }

    // Main thread; the export button. Names the output beside the documents
    // and returns what to export; the output path never equals the
    // source's. Marks the export as running.
    ExportRequest editAction();
    // Main thread. True between editAction() and exportFinished().
    bool exporting() const { return exporting_; }
    // Main thread; the export ended. On success the editor continues on the
    // new file: editVideo takes its path and name.
    void exportFinished(bool ok);

  private:
    std::shared_ptr<LocalVideo> editVideo_;
    std::filesystem::path documents_;
    int32_t valueMax_ = 0;
    float startTime_ = 0.0f;
    float stopTime_ = 0.0f;
    bool editEnabled_ = false;
    bool exporting_ = false;
    std::string trimedVideoName_;
    std::string trimedVideoPath_;
};

}  // namespace trevalo
