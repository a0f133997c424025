#include "CSScreenRecorder.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AVEncoder.h"
#include "AppFolders.h"
#include "AudioOperation.h"
#include "Dispatch.h"
#include "DisplayCapture.h"
#include "ErrorText.h"
#include "ImageLoader.h"
#include "InterruptedRecordings.h"
#include "Log.h"
#include "MediaInfo.h"
#include "NotificationCenter.h"
#include "Resources.h"
#include "SettingsStore.h"
#include "ThreadName.h"
#include "torvane.h"
#include "torvane_video.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "CSScreenRecorder";
constexpr int kLogoSize = 144;
constexpr int kAudioBitrate = 96000;

// Milliseconds of the monotonic clock: frame times never jump with the
// calendar (NTP, a manual change), and the sound is timed on the same clock.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A volume setting: a real number, 1.0 when absent or not a number.
double volumeSetting(const SettingsStore& store, const std::string& key) {
    if (!store.hasKey(key)) return 1.0;
    const std::string text = store.stringForKey(key);
    double value = 1.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        logLine(kTag, "the setting " + key + " is not a number (\"" + text + "\"); 1.0 is used");
        return 1.0;
    }
    return value;
}

// An X id as xwininfo and xdotool show it.
std::string windowText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}

std::string dayText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &tm);
    return text;
}

// The engine's last reported status, taken by the capture loop: the engine
// calls back on its own threads, where nothing may wait for the recorder.
std::atomic<int32_t> g_engineStatus{0};
constexpr int32_t kNoStatus = INT32_MIN;

void onEngineStatus(int32_t code) {
    g_engineStatus.store(code);
}

// Why the engine refused to start: its own account of it where it gave one.
// On the thread that called torvane_init.
std::string engineErrorText(int32_t rc) {
    const char* detail = torvane_last_error();
    return detail && *detail ? detail : torvane_status_string(rc);
}

// The daily numbers of the files "<today>NNN.mp4" in `folder`; the largest.
int64_t highestNumberOf(const std::filesystem::path& folder, const std::string& today) {
    int64_t highest = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < today.size() + 7 || name.compare(0, today.size(), today) != 0 ||
            !name.ends_with(".mp4")) {
            continue;
        }
        const std::string digits = name.substr(today.size(), name.size() - today.size() - 4);
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        highest = std::max<int64_t>(highest, std::stoll(digits));
    }
    return highest;
}

}  // namespace

CSScreenRecorder::CSScreenRecorder() : CSScreenRecorder(Options{}) {}

CSScreenRecorder::CSScreenRecorder(Options options)
    : _options(std::move(options)), _area(_options.area) {}

CSScreenRecorder::~CSScreenRecorder() {
    stopRecordingScreen();
    std::unique_lock lock(_loopMutex);
    _loopDone.wait(lock, [this] { return !_loopActive; });
}

SettingsStore& CSScreenRecorder::settings() const {
    return _options.settings ? *_options.settings : SettingsStore::standard();
}

// "live_connect_timeout": seconds a live connection may take; 0 or unset is
// the engine's default.
int CSScreenRecorder::connectTimeout() const {
    const int64_t stored = settings().integerForKey("live_connect_timeout");
    if (stored <= 0) return TORVANE_CONNECT_TIMEOUT_DEFAULT;
    return static_cast<int>(
        std::clamp<int64_t>(stored, TORVANE_CONNECT_TIMEOUT_MIN, TORVANE_CONNECT_TIMEOUT_MAX));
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
    {
        std::lock_guard lock(_failureLock);
        _failure = {};
    }
    _lastError.clear();
    if (!_setupVideoContext()) {
        fail(RecordingFailure::Code::Display, _lastError, false);
        logoBuffer.clear();
        return false;
    }
    if (!_initialTorvaneLib()) {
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

// The pointer in the picture: asked for, and not turned off in the settings.
bool CSScreenRecorder::drawsPointer() const {
    return _options.drawPointer &&
           (!settings().hasKey("record_cursor") || settings().boolForKey("record_cursor"));
}

// The frame source as the options, the settings and the session choose; the
// portal's restore token is kept for the next recording.
bool CSScreenRecorder::openFrameSource() {
    using Backend = platform::FrameSource::Backend;
    platform::FrameSource::Choice choice;
    choice.backend = _options.backend;
    if (choice.backend == Backend::Automatic && settings().hasKey("capture_backend")) {
        const std::string word = settings().stringForKey("capture_backend");
        if (const auto backend = platform::FrameSource::parse(word)) {
            choice.backend = *backend;
        } else {
            logLine(kTag, "the setting capture_backend \"" + word +
                              "\" names no backend; choosing as the session allows");
        }
    }
    choice.x11Display = _options.display;
    choice.waylandDisplay = _options.waylandDisplay;
    choice.restoreToken = settings().stringForKey("portal_restore_token");
    choice.drawPointer = drawsPointer();
    _display = platform::FrameSource::open(choice, &_lastError, &_captureWarning);
    if (!_display) return false;
    if (!_captureWarning.empty()) logLine(kTag, _captureWarning);
    const std::string token = _display->restoreToken();
    if (!token.empty()) settings().setString(token, "portal_restore_token");
    return true;
}

// Capture geometry, "out_scale", the frame buffers and the logo.
bool CSScreenRecorder::_setupVideoContext() {
    // Every start reads the screen as it is now; a capture whose connection
    // was lost (the X server restarted) is opened again.
    if (!_display || !_display->refresh(&_lastError)) {
        if (_display) logLine(kTag, _lastError + "; connecting again");
        _display.reset();
        if (!openFrameSource()) return false;
    }
    // The part recorded, as it is now; its size stands for the screen's.
    if (!_display->setSource(_area, &_lastError)) return false;
    const bool wholeScreen = _area.kind == platform::DisplayCapture::Source::Kind::Screen;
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
        if (!wholeScreen) {
            // A region or window at its size, rounded down to even numbers.
            _width &= ~1;
            _height &= ~1;
        }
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
        const bool window = _area.kind == platform::DisplayCapture::Source::Kind::Window;
        _lastError =
            wholeScreen
                ? "the screen is too small to record"
                : (window ? "the window " + windowText(_area.window) : std::string("the region")) +
                      " is too small to record: " + std::to_string(_display->screenWidth()) +
                      " x " + std::to_string(_display->screenHeight()) +
                      " pixels, at least 2 x 2 are needed";
        return false;
    }
    // The stored choice is kept as it is; it turns emulated devices only.
    isLandscape = device->turnsWithOrientation && settings().boolForKey("record_orientation");
    _display->setDrawsPointer(drawsPointer());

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

std::filesystem::path CSScreenRecorder::documentsFolder() const {
    return _options.documents.empty() ? AppFolders::documents() : _options.documents;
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
    // A lost settings file, a clock turned back or another instance must not
    // lead back to a name in use.
    n = std::max(n, highestNumberOf(documentsFolder(), today));
    store.setInteger(n + 1, "number_index");
    char number[24];
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(n + 1));
    return today + number + ".mp4";
}

// Creates the recording's file under the next free name; the create fails
// rather than replace a file, so two starts at the same instant get two names.
bool CSScreenRecorder::createOutputFile() {
    const std::filesystem::path folder = documentsFolder();
    const bool chosen = !_options.outputPath.empty();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        _filePath = chosen ? _options.outputPath.string() : (folder / localVideoName()).string();
        if (_filePath.size() > TORVANE_PATH_MAX) {
            fail(RecordingFailure::Code::File,
                 "cannot write " + _filePath + ": " + systemErrorText(ENAMETOOLONG) +
                     " (the path may have at most " + std::to_string(TORVANE_PATH_MAX) + " bytes)",
                 false);
            return false;
        }
        const int fd = open(_filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST || chosen) {
            fail(RecordingFailure::Code::File,
                 "cannot write " + _filePath + ": " + systemErrorText(errno), false);
            return false;
        }
    }
    fail(RecordingFailure::Code::File, "no free file name in " + folder.string(), false);
    return false;
}

// Refuses a start onto a file system (the output file's) that cannot hold a
// minute of the chosen quality: the recording would stop almost at once.
bool CSScreenRecorder::hasRoomForAMinute() {
    const std::filesystem::path folder =
        _options.outputPath.empty() ? documentsFolder() : _options.outputPath.parent_path();
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) return true;  // the file's creation tells why
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    const uint64_t minute = static_cast<uint64_t>(videoBitrate + kAudioBitrate) / 8 * 60;
    if (free >= minute) return true;
    char text[96];
    std::snprintf(text, sizeof text, ": %.1f MB free, about %.1f MB needed for a minute",
                  static_cast<double>(free) / 1e6, static_cast<double>(minute) / 1e6);
    fail(RecordingFailure::Code::File, "not enough free space in " + folder.string() + text, false);
    return false;
}

// A folder of this recording's own for the encoder's files.
bool CSScreenRecorder::makeWorkFolder() {
    const std::filesystem::path temporary =
        _options.temporary.empty() ? AppFolders::temporary() : _options.temporary;
    InterruptedRecordings::removeStaleWork(temporary);
    std::string pattern = (temporary / ("rec-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        fail(RecordingFailure::Code::File,
             "cannot make the encoder's folder in " + temporary.string() + ": " +
                 systemErrorText(errno),
             false);
        return false;
    }
    _workFolder = pattern;
    return true;
}

void CSScreenRecorder::removeWorkFolder() {
    if (_workFolder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(_workFolder, ec);
    if (ec) logLine(kTag, "cannot remove " + _workFolder.string() + ": " + ec.message());
    _workFolder.clear();
}

bool CSScreenRecorder::_initialTorvaneLib() {
    const bool live = !_options.publishUrl.empty();
    const bool best = settings().integerForKey("video_level") != 0;
    _fps = best ? 20 : 10;
    videoBitrate = best ? 2048000 : 700000;
    if (live) {
        // The engine publishes; no file is written and no name is used up.
        _filePath.clear();
    } else if (!hasRoomForAMinute() || !createOutputFile()) {
        return false;
    }
    if (!makeWorkFolder()) {
        if (!live) std::filesystem::remove(_filePath);
        return false;
    }
    const int64_t scale = std::max<int64_t>(1, settings().integerForKey("out_scale"));
    const int w = static_cast<int>(_width / scale);
    const int h = static_cast<int>(_height / scale);
    const bool swap = isiPhone == isLandscape;
    // Frame times count from the engine's start, the clock its audio keeps.
    _timeOrigin = nowMs();
    g_engineStatus.store(kNoStatus);
    if (live) torvane_set_connect_timeout(connectTimeout());
    const int rc =
        torvane_init(swap ? h : w, swap ? w : h, videoBitrate, _fps, kAudioBitrate, 32000, 2,
                     live ? _options.publishUrl.c_str() : nullptr, _filePath.c_str());
    if (rc != TORVANE_OK) {
        const std::string what =
            live ? "cannot publish to " + _options.publishUrl : "cannot write " + _filePath;
        const std::string why = engineErrorText(rc);
        fail(live ? RecordingFailure::Code::Connection : RecordingFailure::Code::Engine,
             why.find(live ? _options.publishUrl : _filePath) == std::string::npos
                 ? what + ": " + why
                 : why,
             false);
        // A failed start leaves no file behind.
        std::error_code ec;
        if (!live) std::filesystem::remove(_filePath, ec);
        removeWorkFolder();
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
    AudioOperation::Sources sources;
    sources.systemSound =
        _options.systemSound.value_or(settings().boolForKey("record_system_sound"));
    sources.microphoneVolume = volumeSetting(settings(), "microphone_volume");
    sources.systemSoundVolume = volumeSetting(settings(), "system_sound_volume");
    audioOperation->setSources(sources);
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
    _recordedMs = 0;
    _pauseWanted = false;
    encodeSuccess = true;
    _isRecording = true;
    dispatch::asyncGlobal([this] { captureLoop(); });
}

void CSScreenRecorder::pauseRecording() {
    if (_isRecording) _pauseWanted = true;
}

void CSScreenRecorder::resumeRecording() {
    _pauseWanted = false;
}

void CSScreenRecorder::captureLoop() {
    setThreadName("capture");
    const int fps = _fps;
    const uint64_t interval = static_cast<uint64_t>(1000 / fps);
    const double threshold = 0.8 * static_cast<double>(interval);
    const uint64_t start = _timeOrigin;
    uint64_t lastCapture = 0;
    uint64_t lastStamp = 0;
    // Frame times leave the pauses out; the engine does the same with the
    // sound, which it is told of on this clock (ms since the start).
    bool paused = false;
    uint64_t pausedAt = 0;
    uint64_t pausedTotal = 0;
    while (_isRecording) {
        checkEngineStatus();
        const uint64_t now = nowMs();
        if (_pauseWanted != paused) {
            paused = !paused;
            if (paused) {
                pausedAt = now;
                torvane_pause_audio(static_cast<int64_t>(now - start));
            } else {
                pausedTotal += now - pausedAt;
                torvane_unpause_audio(static_cast<int64_t>(now - start));
                lastCapture = 0;
            }
            logLine(kTag, paused ? "paused" : "resumed");
        }
        if (paused || static_cast<double>(now - lastCapture) < threshold) {
            usleep(10000);
            continue;
        }
        const uint64_t stamp = now - start - pausedTotal;
        if (stamp - lastStamp < 2) continue;
        newScreenShot(MediaTime{static_cast<int64_t>(stamp) * fps, fps * 1000});
        lastStamp = stamp;
        lastCapture = now;
        _recordedMs = static_cast<int64_t>(stamp);
    }
    releaseAll();
    torvane_release();
    checkEngineStatus();  // the trailer's write
    removeWorkFolder();
    if (_framesTaken == 0 && !_filePath.empty()) {
        // Not a single frame: a file without a picture is no recording.
        std::error_code ec;
        std::filesystem::remove(_filePath, ec);
        logLine(kTag, "no frame was captured; " + _filePath + " removed");
    } else if (!_filePath.empty() && platform::mediaDuration(_filePath) <= 0) {
        fail(RecordingFailure::Code::File, "the file " + _filePath + " could not be finished",
             true);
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
    // An upright capture goes straight into the frame, and only what was
    // drawn since the last frame is copied and converted.
    platform::ChangedRows* changed = turned ? nullptr : &_changed;
    if (changed) changed->clear();
    if (!_display->captureInto(capture, _width, _height, changed)) {
        if (_display->sourceClosed()) {
            fail(RecordingFailure::Code::Closed, _display->error(), true);
        } else {
            fail(RecordingFailure::Code::Display,
                 "the screen cannot be captured: " + _display->error(), true);
        }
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
        options.folder = _workFolder;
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
        _avEncoder->encodeWithBlock(
            [delivered = _options.onVideoDelivered, origin = _timeOrigin](const AVEncoder::NalList&,
                                                                          double seconds) {
                if (delivered) delivered(static_cast<double>(nowMs() - origin) / 1000.0 - seconds);
                return 0;
            },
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

    encodeSuccess = _avEncoder->encodeFrameWithData(rawDataObj.data(), time, changed);
    ++_framesTaken;
    if (!encodeSuccess) {
        const std::string why = _avEncoder->error();
        fail(RecordingFailure::Code::Encoder,
             "the video could not be encoded" + (why.empty() ? std::string() : ": " + why), true);
    }
}

void CSScreenRecorder::checkEngineStatus() {
    const int32_t code = g_engineStatus.exchange(kNoStatus);
    if (code == kNoStatus || code == 1 || code == 2) return;
    if (code == 0) {
        fail(RecordingFailure::Code::Connection, "the live connection was lost", true);
    } else {
        fail(RecordingFailure::Code::Engine,
             "the video could not be written: " + mediaErrorText(code), true);
    }
}

RecordingFailure CSScreenRecorder::lastFailure() const {
    std::lock_guard lock(_failureLock);
    return _failure;
}

void CSScreenRecorder::fail(RecordingFailure::Code code, const std::string& message, bool running) {
    {
        std::lock_guard lock(_failureLock);
        if (_failure) return;
        _failure = {code, message};
    }
    logLine(kTag, (running ? "stopping: " : "cannot start: ") + message);
    if (!running) return;
    _isRecording = false;
    NotificationCenter::defaultCenter().postNotification(kCrashNotification);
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
