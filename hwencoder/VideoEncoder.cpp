/*
 * Builds a platform movie writer from the quality and scale settings and forwards each frame to
 * it, waiting 1 ms once when the writer is busy. The _finished flag turns later frames into no-ops
 * and makes readiness false once finishing starts. Failure is read from the writer's status both
 * before and after each append.
 */
#include "VideoEncoder.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "Log.h"
#include "MovieWriter.h"
#include "SettingsStore.h"

namespace trevalo {
namespace {

struct Quality {
    int bitRate;
    int keyFrameInterval;
    int frameRate;
};

// "video_level" 0: common quality; any other value: best quality.
Quality qualityFor(int64_t videoLevel) {
    // Level 0 gives 700000 bit/s, a key frame interval of 10 and 10 fps; any other level gives
    // 4096000 bit/s, 20 and 20 fps.
    return videoLevel == 0 ? Quality{700000, 10, 10} : Quality{4096000, 20, 20};
}

}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::encoderForPath(const std::string& path, int height,
                                                           int width) {
    return std::make_unique<VideoEncoder>(path, height, width, SettingsStore::standard());
}

VideoEncoder::VideoEncoder(const std::string& path, int height, int width, SettingsStore& settings)
    : _path(path) {
    std::error_code ec;
    // Any existing file at the path is removed first; the error code absorbs the case where there
    // is no such file.
    std::filesystem::remove(path, ec);
    const Quality q = qualityFor(settings.integerForKey("video_level"));
    // The divisor must be at least 1.
    const int64_t scale = std::max<int64_t>(1, settings.integerForKey("out_scale"));
    _preferBitrate = q.bitRate;
    _keyFrameInterval = q.keyFrameInterval;
    platform::MovieWriter::Settings s;
    s.path = path;
    s.sourceWidth = width;
    s.sourceHeight = height;
    // Integer division: a 1920x1080 source with out_scale 2 gives 960x540, and an out_scale of 0
    // or below is clamped to 1.
    s.width = static_cast<int>(width / scale);
    s.height = static_cast<int>(height / scale);
    s.bitRate = q.bitRate;
    s.keyFrameInterval = q.keyFrameInterval;
    s.frameRate = q.frameRate;
    _writer = std::make_unique<platform::MovieWriter>(std::move(s));
}

VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::encodeFrameWithData(const uint8_t* bgra, MediaTime time,
                                       const platform::ChangedRows* changed, bool* taken) {
    if (taken) *taken = false;
    if (_finished) return true;
    // Waits only once and then appends anyway; the writer decides whether it takes the frame.
    if (!_writer->isReadyForMoreMediaData()) {
        _isWaitingForInputReady = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (_writer->status() == platform::MovieWriter::Status::Failed) {
        logLine("VideoEncoder", "writer error " + _writer->error());
        return false;
    }
    // A busy writer drops the frame; that is not a failure.
    const bool appended = _writer->appendFrame(bgra, time.value, time.timescale, changed);
    if (taken) *taken = appended;
    // The status is checked after the append, so a failure caused by this append is reported now.
    return _writer->status() != platform::MovieWriter::Status::Failed;
}

std::string VideoEncoder::error() const {
    return _writer->error();
}

bool VideoEncoder::isReadyForMoreMediaData() const {
    return !_finished && _writer->isReadyForMoreMediaData();
}

void VideoEncoder::finishWithCompletionHandler(std::function<void()> completion) {
    // Set first, so frames arriving from here on return at once.
    _finished = true;
    _writer->finish(std::move(completion));
}

}  // namespace trevalo
