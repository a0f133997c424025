/*
 * Holds the trim editor's state without any widgets. The duration sets the slider maximum and the
 * full selection. Slider moves update the start and stop times and decide whether export is
 * allowed. editAction picks an output path in the documents folder that is never the source, and
 * exportFinished moves the edited record onto the new file.
 */
#include "EditorLogic.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "MovieTrimmer.h"
#include "Utils.h"

namespace trevalo {

namespace {

// Compares lexically first. std::filesystem::equivalent needs both paths to exist, and an error
// counts as different.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

std::string secondsText(double milliseconds) {
    return Utils::timeFormat(static_cast<long long>(milliseconds / 1000.0));
}

}  // namespace

EditorLogic::EditorLogic(std::shared_ptr<LocalVideo> editVideo, std::filesystem::path documents)
    : editVideo_(std::move(editVideo)), documents_(std::move(documents)) {}

void EditorLogic::resetParams(int64_t durationMs) {
    // A negative duration becomes 0, and anything above the int32 range is capped.
    valueMax_ = static_cast<int32_t>(
        std::clamp<int64_t>(durationMs, 0, std::numeric_limits<int32_t>::max()));
    startTime_ = 0.0f;
    stopTime_ = static_cast<float>(valueMax_);
    editEnabled_ = false;
}

std::optional<int32_t> EditorLogic::customSliderValueChanged(int32_t minCurrent,
                                                             int32_t maxCurrent) {
    std::optional<int32_t> seek;
    // The start is checked first, so when both ends moved the player seeks to the start.
    if (startTime_ != static_cast<float>(minCurrent))
        seek = minCurrent;
    else if (stopTime_ != static_cast<float>(maxCurrent))
        seek = maxCurrent;
    startTime_ = static_cast<float>(minCurrent);
    stopTime_ = static_cast<float>(maxCurrent);
    // For example, with a duration of 10000, the selection 0 to 9000 is enabled (9000 <= 9000),
    // while 0 to 9500 is not.
    editEnabled_ =
        startTime_ >= kMinimumCutMs || stopTime_ <= static_cast<float>(valueMax_) - kMinimumCutMs;
    return seek;
}

std::string EditorLogic::minText() const {
    return secondsText(startTime_);
}

std::string EditorLogic::maxText() const {
    return secondsText(stopTime_);
}

EditorLogic::PlaybackTick EditorLogic::playbackTick(int64_t positionMs) {
    // For example, 2750 ms gives 2 seconds and a slider value of 2000. Negative positions count as
    // 0.
    const int64_t seconds = std::max<int64_t>(positionMs, 0) / 1000;
    return {seconds * 1000, Utils::timeFormat(seconds)};
}

std::string EditorLogic::trimedVideoName(const std::string& name) {
    trimedVideoName_ = platform::trimmedMovieName(name);
    return trimedVideoName_;
}

ExportRequest EditorLogic::editAction() {
    std::filesystem::path target = documents_ / trimedVideoName(editVideo_->name());
    // A record whose name is not its file's could still name the source.
    while (samePath(target, editVideo_->filePath()))
        target = documents_ / trimedVideoName(trimedVideoName_);
    // Kept for exportFinished, which moves the record onto this path.
    trimedVideoPath_ = target.string();
    exporting_ = true;
    ExportRequest request;
    request.sourcePath = editVideo_->filePath();
    request.targetPath = trimedVideoPath_;
    request.startMs = static_cast<int64_t>(startTime_);
    request.stopMs = static_cast<int64_t>(stopTime_);
    return request;
}

void EditorLogic::exportFinished(bool ok) {
    exporting_ = false;
    if (!ok) return;
    editVideo_->setFilePath(trimedVideoPath_);
    editVideo_->setName(trimedVideoName_);
    // Publishing reads these too: they describe the new file.
    std::error_code error;
    const auto size = std::filesystem::file_size(trimedVideoPath_, error);
    // The size is 0 when the file cannot be read.
    editVideo_->setFileSize(error ? 0 : static_cast<uint64_t>(size));
    // The duration is in seconds. For example, a 2000–9000 ms selection gives 7.0.
    editVideo_->setDuration((stopTime_ - startTime_) / 1000.0f);
}

}  // namespace trevalo
