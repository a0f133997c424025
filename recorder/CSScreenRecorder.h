// The screen recorder: turns the screen and the microphone into one MP4 file
// in the documents folder. One object serves every recording of the
// application; a capture loop on a thread of its own takes the frames, the
// encoder path compresses them, and the media engine writes the file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AudioOperation.h"
#include "ChangedRows.h"
#include "DeviceInfo.h"
#include "DisplayCapture.h"
#include "FrameSource.h"
#include "MediaTime.h"
#include "RecordingFailure.h"

namespace trevalo {

class AVEncoder;
class SettingsStore;

// Posted (with no object) when a recording cannot go on.
inline constexpr const char* kCrashNotification = "com.trevalo.anchor.CRASH";

class CSScreenRecorderDelegate {
  public:
    virtual ~CSScreenRecorderDelegate() = default;
    virtual void screenRecorderDidStartRecording() {}
    virtual void screenRecorderDidStopRecording() {}
};

class CSScreenRecorder {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Told, on the microphone's own thread, when a recording has no sound
    // (no sound server answered) or lost it for a while, with the cause.
    using SoundHandler = AudioOperation::EventHandler;

    struct Options {
        std::string display;         // X display; empty: $DISPLAY
        std::string waylandDisplay;  // Wayland session; empty: $WAYLAND_DISPLAY
        // Where the frames come from; Automatic: the setting "capture_backend"
        // ("x11", "portal", "wlr"), else as the session allows.
        platform::FrameSource::Backend backend = platform::FrameSource::Backend::Automatic;
        std::string deviceProfile;          // DeviceInfo profile; empty: "desktop"
        std::string audioServer;            // sound server; empty: the default one
        SettingsStore* settings = nullptr;  // nullptr: SettingsStore::standard()
        std::filesystem::path documents;    // empty: AppFolders::documents()
        std::filesystem::path temporary;    // encoder files; empty: AppFolders::temporary()
        Clock clock;                        // for file names; empty: the system clock
        int64_t swapThreshold = 52428800;   // capture file size that starts a new file
        std::string publishUrl;             // live: publish here instead of writing a file
        std::filesystem::path outputPath;   // the file to make; empty: the next free name
        SoundHandler onSound;               // empty: the log line only
        // The mouse pointer in the picture, unless the setting "record_cursor"
        // is false.
        bool drawPointer = true;
        // What is recorded: the whole screen, a region of it or one window.
        // A region or window gives frames of its size rounded down to even
        // numbers; a window is followed as it moves, fitted into that size
        // when resized, and its closing stops the recording.
        platform::DisplayCapture::Source area;
        // The system sound mixed with the microphone; empty: the setting
        // "record_system_sound". Volumes from "microphone_volume" and
        // "system_sound_volume".
        std::optional<bool> systemSound;
        // For measurements: called on the encoder path's reading thread after
        // each frame went to the engine, with the seconds from its capture.
        std::function<void(double delay)> onVideoDelivered;
    };

    CSScreenRecorder();
    explicit CSScreenRecorder(Options options);
    // Stops a running recording and waits until its file is finished.
    ~CSScreenRecorder();
    CSScreenRecorder(const CSScreenRecorder&) = delete;
    CSScreenRecorder& operator=(const CSScreenRecorder&) = delete;

    // Starts a recording: geometry from the screen as it is now, output file
    // and engine, microphone, and the capture loop on a thread of its own.
    // Waits first for the stop sequence of a previous recording. The file
    // gets the next free name and is created anew, never over another. False,
    // with lastError() telling why, when there is no display to capture, the
    // region or window asked for cannot be recorded, the file cannot be made
    // or its file system has not room for about a minute of the chosen
    // quality; nothing runs and no file is left then. A recording keeps its
    // size when the screen changes size under it.
    // Main thread.
    bool startRecordingScreen();

    // Tells the capture loop to stop; the loop finishes the file on its own
    // thread. Returns at once. Any thread.
    void stopRecordingScreen();

    // Waits until no recording runs and the last file is finished; false when
    // that did not happen within `limit`. Any thread but the capture thread.
    bool waitUntilStopped(std::chrono::milliseconds limit);

    // Pauses and resumes the running recording: while paused nothing is
    // captured or written, and the file's clock stands still, so picture and
    // sound go on together without a gap. Ignored when not recording; a new
    // recording starts unpaused. Any thread.
    void pauseRecording();
    void resumeRecording();
    // True while the running recording is paused. Any thread.
    bool isPaused() const { return _pauseWanted && _isRecording; }
    // The length of the current or last recording so far, pauses left out:
    // the time of its latest frame. Any thread.
    std::chrono::milliseconds recordedTime() const {
        return std::chrono::milliseconds(_recordedMs.load());
    }

    // True from the start until the loop is told to stop.
    bool isRecording() const { return _isRecording; }
    // True from the start until the stop sequence has finished the file.
    bool isActive() const;

    // The current or last output file. Main thread.
    const std::string& filePath() const { return _filePath; }
    // Why the last start failed. Main thread.
    std::string lastError() const { return lastFailure().message; }
    // What the user should know about the frame source of the last start
    // (a Wayland session recorded through XWayland); empty otherwise. Main
    // thread.
    const std::string& captureWarning() const { return _captureWarning; }
    // Why the last start failed or the current or last recording stopped
    // early (the first cause); empty when neither happened. When a recording
    // stops early this is set before kCrashNotification is posted. Any thread.
    RecordingFailure lastFailure() const;
    // Frames handed to the encoder in the current or last recording.
    int framesTaken() const { return _framesTaken; }
    // The capture size and the size of the frames handed to the encoder.
    int captureWidth() const { return _width; }
    int captureHeight() const { return _height; }
    int frameWidth() const { return r_width; }
    int frameHeight() const { return r_height; }
    int fps() const { return _fps; }

    // The next output file name ("yyMMdd" + three-digit daily number +
    // ".mp4"): past the stored counter and past every file of the day in the
    // documents folder; advances the stored counter. Main thread.
    std::string localVideoName();

    // What the next recordings take, in place of Options::area. Main thread,
    // between recordings.
    void setArea(const platform::DisplayCapture::Source& area) { _area = area; }
    const platform::DisplayCapture::Source& area() const { return _area; }

    void setDelegate(CSScreenRecorderDelegate* delegate) { _delegate = delegate; }
    CSScreenRecorderDelegate* delegate() const { return _delegate; }

  private:
    bool _setupVideoContext();
    bool openFrameSource();
    bool drawsPointer() const;
    bool _initialTorvaneLib();
    void setupAudioPusher();
    void _setupVideoAndStartRecording();
    void captureLoop();
    void newScreenShot(MediaTime time);
    void getLogoData(const std::string& imageName);
    void releaseAll();
    bool hasRoomForAMinute();
    bool createOutputFile();
    bool makeWorkFolder();
    void removeWorkFolder();
    // Records the first cause of the recording; a running one is stopped and
    // kCrashNotification posted. Capture thread, or the main thread at start.
    void fail(RecordingFailure::Code code, const std::string& message, bool running);
    void checkEngineStatus();
    SettingsStore& settings() const;
    std::filesystem::path documentsFolder() const;
    int connectTimeout() const;

    const Options _options;
    // Set on the main thread between recordings; read by the capture thread.
    platform::DisplayCapture::Source _area;

    std::atomic<bool> _isRecording{false};
    int _fps = 0;
    int videoBitrate = 0;
    uint64_t _timeOrigin = 0;  // monotonic ms of the engine's start: frame time 0

    // Frame source: read again at every start (a new screen size is the next
    // recording's size), opened again when its connection was lost.
    std::unique_ptr<platform::FrameSource> _display;
    std::vector<uint8_t> _surface;    // the capture, when it must be turned
    std::vector<uint8_t> rawDataObj;  // the frame handed to the encoder
    // Rows of rawDataObj that differ from the frame before; unused when the
    // capture is turned.
    platform::ChangedRows _changed;
    int _totalBytes = 0;
    // Per recording.
    std::vector<uint8_t> logoBuffer;  // premultiplied BGRA
    int logoW = 0;
    int logoH = 0;
    bool encodeSuccess = true;
    std::vector<uint8_t> pMsk;

    int _width = 0;
    int _height = 0;
    int r_width = 0;
    int r_height = 0;
    std::unique_ptr<AudioOperation> audioOperation;
    std::shared_ptr<AVEncoder> _avEncoder;
    bool isLandscape = false;
    bool isiPhone = true;
    std::string _filePath;
    std::string _lastError;       // start steps' cause; main thread
    std::string _captureWarning;  // main thread
    // The encoder's files of this recording: a folder of its own under the
    // temporary folder, removed when the recording ends. Set at start (main
    // thread), then used by the capture thread.
    std::filesystem::path _workFolder;
    mutable std::mutex _failureLock;
    RecordingFailure _failure;  // _failureLock
    CSScreenRecorderDelegate* _delegate = nullptr;
    std::atomic<int> _framesTaken{0};
    // Asked by pauseRecording/resumeRecording (any thread); the capture loop
    // follows it.
    std::atomic<bool> _pauseWanted{false};
    std::atomic<int64_t> _recordedMs{0};  // written by the capture loop

    // Whether a capture loop (with its stop sequence) runs.
    mutable std::mutex _loopMutex;
    std::condition_variable _loopDone;
    bool _loopActive = false;
};

}  // namespace trevalo
