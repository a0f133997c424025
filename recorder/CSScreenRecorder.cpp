#include "CSScreenRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "AVEncoder.h"
#include "AppFolders.h"
#include "AudioOperation.h"
#include "Dispatch.h"
#include "DisplayCapture.h"
#include "ImageLoader.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Resources.h"
#include "SettingsStore.h"
#include "torvane.h"
#include "torvane_video.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "CSScreenRecorder";
constexpr int kLogoSize = 144;

// Milliseconds of the monotonic clock: frame times never jump with the
// calendar (NTP, a manual change), and the sound is timed on the same clock.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::string dayText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &tm);
    return text;
}

void onEngineStatus(int32_t /*code*/) {
    NotificationCenter::defaultCenter().postNotification(kCrashNotification);
}

}  // namespace

CSScreenRecorder::CSScreenRecorder() : CSScreenRecorder(Options{}) {}

CSScreenRecorder::CSScreenRecorder(Options options) : _options(std::move(options)) {}

CSScreenRecorder::~CSScreenRecorder() {
    stopRecordingScreen();
    std::unique_lock lock(_loopMutex);
    _loopDone.wait(lock, [this] { return !_loopActive; });
}

SettingsStore& CSScreenRecorder::settings() const {
    return _options.settings ? *_options.settings : SettingsStore::standard();
}

bool CSScreenRecorder::isActive() const {
    std::lock_guard lock(_loopMutex);
    return _loopActive;
}

bool CSScreenRecorder::waitUntilStopped(std::chrono::milliseconds limit) {
    std::unique_lock lock(_loopMutex);
    return _loopDone.wait_for(lock, limit, [this] { return !_loopActive; });
}

bool CSScreenRecorder::startRecordingScreen() {
    {
        // A previous recording's stop sequence finishes first.
        std::unique_lock lock(_loopMutex);
        _loopDone.wait(lock, [this] { return !_loopActive; });
    }
    _lastError.clear();
    if (!_setupVideoContext() || !_initialTorvaneLib()) {
        logLine(kTag, "cannot start: " + _lastError);
        logoBuffer.clear();
        return false;
    }
    setupAudioPusher();
    _setupVideoAndStartRecording();
    return true;
}

void CSScreenRecorder::stopRecordingScreen() {
    _isRecording = false;
}

// Capture geometry, "out_scale", the frame buffers and the logo.
bool CSScreenRecorder::_setupVideoContext() {
    // Every start reads the screen as it is now; a capture whose connection
    // was lost (the X server restarted) is opened again.
    if (!_display || !_display->refresh(&_lastError)) {
        if (_display) logLine(kTag, _lastError + "; connecting again");
        _display = platform::DisplayCapture::open(_options.display, &_lastError);
        if (!_display) return false;
    }
    const std::string profile =
        _options.deviceProfile.empty() ? std::string("desktop") : _options.deviceProfile;
    const auto device = platform::DeviceInfo::forProfile(profile, _display->screenWidth(),
                                                         _display->screenHeight());
    if (!device) {
        _lastError = "unknown device profile \"" + profile + "\"";
        return false;
    }
    const double s = device->scale;
    const double bw = device->boundsWidth;
    const double bh = device->boundsHeight;
    isiPhone = device->idiom == platform::DeviceInfo::Idiom::Phone;
    if (!device->turnsWithOrientation) {
        // A desktop: the screen at its own size, never turned.
        _width = _display->screenWidth();
        _height = _display->screenHeight();
        settings().setInteger(1, "out_scale");
    } else if (!isiPhone) {
        _width = static_cast<int>(s * bh);
        _height = static_cast<int>(s * bw);
        settings().setInteger(2, "out_scale");
    } else if (s >= 3.0) {
        _width = 1088;
        _height = 1920;
        settings().setInteger(2, "out_scale");
    } else if (static_cast<int>(s * bw) == 750 && static_cast<int>(s * bh) == 1334) {
        _width = 752;
        _height = 1344;
        settings().setInteger(1, "out_scale");
        settings().setInteger(2, "out_scale");
    } else {
        _width = static_cast<int>(s * bw);
        _height = static_cast<int>(s * bh);
        settings().setInteger(1, "out_scale");
    }
    if (_width < 2 || _height < 2) {
        _lastError = "the screen is too small to record";
        return false;
    }
    // The stored choice is kept as it is; it turns emulated devices only.
    isLandscape = device->turnsWithOrientation && settings().boolForKey("record_orientation");

    _totalBytes = _width * 4 * _height;
    if (rawDataObj.size() != static_cast<size_t>(_totalBytes)) {
        rawDataObj.assign(static_cast<size_t>(_totalBytes), 0);
    }
    // The capture is only kept apart from the frame when it must be turned.
    const bool turned = !isiPhone || isLandscape;
    _surface.assign(turned ? static_cast<size_t>(_totalBytes) : 0, 0);
    getLogoData("icon_144.png");
    return true;
}

void CSScreenRecorder::getLogoData(const std::string& imageName) {
    const auto bytes = resourceData(imageName);
    platform::Image image = platform::decodeImage(bytes.data(), bytes.size());
    logoBuffer = std::move(image.bgra);
    logoW = image.width;
    logoH = image.height;
    pMsk.clear();
    // The mask and the overlay are made for a 144 x 144 logo.
    if (logoW != kLogoSize || logoH != kLogoSize) {
        if (logoW || logoH) logLine(kTag, "the logo is not 144 x 144 pixels; no overlay");
        logoBuffer.clear();
        logoW = logoH = 0;
        return;
    }
    pMsk.assign(kLogoSize * kLogoSize * 3 / 2, 0);
    torvane_logo_mask(logoBuffer.data(), pMsk.data(), kLogoSize, kLogoSize);
}

std::string CSScreenRecorder::localVideoName() {
    SettingsStore& store = settings();
    const auto now = _options.clock ? _options.clock() : std::chrono::system_clock::now();
    const std::string today = dayText(now);
    int64_t n = store.integerForKey("number_index");
    if (const auto last = store.dateForKey("last_date")) {
        if (dayText(*last) != today) {
            store.setDate(now, "last_date");
            n = 0;
        }
    } else {
        store.setDate(now, "last_date");
    }
    store.setInteger(n + 1, "number_index");
    char number[24];
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(n + 1));
    return today + number + ".mp4";
}

bool CSScreenRecorder::_initialTorvaneLib() {
    const bool live = !_options.publishUrl.empty();
    if (live) {
        // The engine publishes; no file is written and no name is used up.
        _filePath.clear();
    } else {
        const std::filesystem::path folder =
            _options.documents.empty() ? AppFolders::documents() : _options.documents;
        _filePath = (folder / localVideoName()).string();
    }
    const bool best = settings().integerForKey("video_level") != 0;
    _fps = best ? 20 : 10;
    videoBitrate = best ? 2048000 : 700000;
    const int64_t scale = std::max<int64_t>(1, settings().integerForKey("out_scale"));
    const int w = static_cast<int>(_width / scale);
    const int h = static_cast<int>(_height / scale);
    const bool swap = isiPhone == isLandscape;
    // Frame times count from the engine's start, the clock its audio keeps.
    _timeOrigin = nowMs();
    std::error_code ec;
    const bool existed = !live && std::filesystem::exists(_filePath, ec);
    const int rc = torvane_init(swap ? h : w, swap ? w : h, videoBitrate, _fps, 96000, 32000, 2,
                                live ? _options.publishUrl.c_str() : nullptr, _filePath.c_str());
    if (rc != TORVANE_OK) {
        _lastError =
            (live ? "cannot publish to " + _options.publishUrl : "cannot write " + _filePath) +
            ": " + torvane_status_string(rc);
        // A failed start leaves no file behind.
        if (!live && !existed) std::filesystem::remove(_filePath, ec);
        return false;
    }
    torvane_set_callback(onEngineStatus);
    return true;
}

void CSScreenRecorder::setupAudioPusher() {
    if (!audioOperation) {
        audioOperation = std::make_unique<AudioOperation>(_options.audioServer);
        audioOperation->setEventHandler(_options.onSound);
    }
    // Sound is timed on the frames' clock; the microphone starts on a worker
    // of its own, so a slow sound server holds up neither this thread nor the
    // picture.
    audioOperation->start(
        AudioOperation::Clock::time_point(std::chrono::milliseconds(_timeOrigin)));
}

void CSScreenRecorder::_setupVideoAndStartRecording() {
    {
        std::lock_guard lock(_loopMutex);
        _loopActive = true;
    }
    _framesTaken = 0;
    encodeSuccess = true;
    _isRecording = true;
    dispatch::asyncGlobal([this] { captureLoop(); });
}

void CSScreenRecorder::captureLoop() {
    const int fps = _fps;
    const uint64_t interval = static_cast<uint64_t>(1000 / fps);
    const double threshold = 0.8 * static_cast<double>(interval);
    const uint64_t start = _timeOrigin;
    uint64_t lastCapture = 0;
    uint64_t lastStamp = 0;
    while (_isRecording) {
        const uint64_t now = nowMs();
        if (static_cast<double>(now - lastCapture) < threshold) {
            usleep(10000);
            continue;
        }
        const uint64_t stamp = now - start;
        if (stamp - lastStamp < 2) continue;
        newScreenShot(MediaTime{static_cast<int64_t>(stamp) * fps, fps * 1000});
        lastStamp = stamp;
        lastCapture = now;
    }
    releaseAll();
    torvane_release();
    if (_framesTaken == 0 && !_filePath.empty()) {
        // Not a single frame: a file without a picture is no recording.
        std::error_code ec;
        std::filesystem::remove(_filePath, ec);
        logLine(kTag, "no frame was captured; " + _filePath + " removed");
    }
    // Notified under the lock: a waiter may destroy the recorder as soon as
    // it sees the loop done.
    std::lock_guard lock(_loopMutex);
    _loopActive = false;
    _loopDone.notify_all();
}

void CSScreenRecorder::newScreenShot(MediaTime time) {
    const bool turned = !_surface.empty();
    uint8_t* capture = turned ? _surface.data() : rawDataObj.data();
    if (!_display->captureInto(capture, _width, _height)) {
        logLine(kTag, "the screen cannot be captured: " + _display->error());
        NotificationCenter::defaultCenter().postNotification(kCrashNotification);
        _isRecording = false;
        return;
    }
    // Orientation: phone portrait is the capture as it is; the other cases
    // are turned straight into the frame buffer.
    const auto* src = reinterpret_cast<const uint32_t*>(capture);
    auto* dst = reinterpret_cast<uint32_t*>(rawDataObj.data());
    if (isiPhone && isLandscape) {
        torvane_rotate32(src, _width, _height, dst, 270);
    } else if (!isiPhone) {
        torvane_rotate32(src, _width, _height, dst, isLandscape ? 180 : 270);
    }

    if (!_avEncoder) {
        AVEncoder::Options options;
        options.folder = _options.temporary;
        options.settings = _options.settings;
        options.swapThreshold = _options.swapThreshold;
        if (isiPhone == isLandscape) {
            _avEncoder = AVEncoder::encoderForHeight(_width, _height, options);
            r_width = _height;
            r_height = _width;
        } else {
            _avEncoder = AVEncoder::encoderForHeight(_height, _width, options);
            r_width = _width;
            r_height = _height;
        }
        _avEncoder->encodeWithBlock([](const AVEncoder::NalList&, double) { return 0; },
                                    [](const std::vector<uint8_t>&) { return 0; });
    }

    // The logo sits 20 pixels from the left and 148 rows above the bottom;
    // what would fall outside a small frame is left out.
    if (logoH > 0) {
        const auto* logo = reinterpret_cast<const uint32_t*>(logoBuffer.data());
        for (int i = 0; i < logoH; ++i) {
            const int row = r_height - 148 + i;
            if (row < 0 || row >= r_height) continue;
            for (int j = 0; j < logoW && 20 + j < r_width; ++j) {
                if (pMsk[static_cast<size_t>(i) * logoW + j]) {
                    dst[static_cast<size_t>(row) * r_width + 20 + j] = logo[i * logoW + j];
                }
            }
        }
    }

    encodeSuccess = _avEncoder->encodeFrameWithData(rawDataObj.data(), time);
    ++_framesTaken;
    if (!encodeSuccess) {
        logLine(kTag, "the encoder refused a frame; stopping");
        NotificationCenter::defaultCenter().postNotification(kCrashNotification);
        _isRecording = false;
    }
}

void CSScreenRecorder::releaseAll() {
    logoBuffer.clear();
    // The sound up to now, which the server may still hold, goes in too.
    if (audioOperation) audioOperation->finish(AudioOperation::Clock::now());
    if (_avEncoder) {
        _avEncoder->shutdown();
        _avEncoder.reset();
    }
}

}  // namespace trevalo
