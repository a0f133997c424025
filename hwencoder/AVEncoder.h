// The encoder path's extractor: feeds frames to movie-file writers, reads the
// growing MP4 files, cuts out the NAL units, restores presentation order from
// the picture order count and hands each access unit in Annex B form to the
// media engine (torvane_push_video).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "MediaTime.h"
#include "POCState.h"
#include "avcCHeader.h"

namespace trevalo {

namespace platform {
class ChangedRows;
}
class FileReadSource;
class SerialQueue;
class SettingsStore;
class VideoEncoder;

class AVEncoder : public std::enable_shared_from_this<AVEncoder> {
  public:
    // The NAL units of one access unit, without start codes or length prefixes.
    using NalList = std::vector<std::span<const uint8_t>>;
    // Called after each delivery with the units and the time in seconds.
    using OutputBlock = std::function<int(const NalList& nalus, double seconds)>;
    // Called once with the decoder configuration record.
    using ParamsBlock = std::function<int(const std::vector<uint8_t>& record)>;

    struct Options {
        std::filesystem::path folder;       // temporary folder; empty: AppFolders::temporary()
        int64_t swapThreshold = 52428800;   // capture file size that starts a swap
        SettingsStore* settings = nullptr;  // nullptr: SettingsStore::standard()
    };

    // A new extractor for frames of width x height BGRA pixels. Any thread;
    // the caller shares ownership with the extractor's completion threads.
    static std::shared_ptr<AVEncoder> encoderForHeight(int height, int width, Options options);
    static std::shared_ptr<AVEncoder> encoderForHeight(int height, int width);

  private:
    struct Token {};

  public:
    // Use encoderForHeight: the extractor is always owned by a shared_ptr.
    AVEncoder(Token, int height, int width, Options options);
    ~AVEncoder();
    AVEncoder(const AVEncoder&) = delete;
    AVEncoder& operator=(const AVEncoder&) = delete;

    // Arms the extractor; call once before the first frame. Capture thread.
    void encodeWithBlock(OutputBlock output, ParamsBlock params);

    // Submits one frame (borrowed for the call); `changed`, if given, holds
    // the rows that differ from the frame submitted before. False only when
    // the current writer has failed. Capture thread.
    bool encodeFrameWithData(const uint8_t* bgra, MediaTime time,
                             const platform::ChangedRows* changed = nullptr);

    // Why the current writer failed; empty otherwise. Any thread.
    std::string error() const;

    // True when the current writer would take a frame now. Any thread.
    bool isReadyForMoreMediaData() const;

    // Stops reading and finishes the writers; returns once no delivery
    // (torvane_push_video, the output or params block) runs or can start, from
    // any thread of the extractor. What was not read yet is not delivered.
    // Capture thread; not from within a block.
    void shutdown();

    // A copy of the decoder configuration record (empty until it was read).
    // Any thread.
    std::vector<uint8_t> getConfigData() const;

    // Bits of the access units delivered within the first second.
    int bitspersecond() const { return _bitspersecond; }

    // The number of the current capture file, 1 to 5. Any thread.
    int currentFile() const { return _currentFile; }

  private:
    // Feeds recorded NAL units to the reading path in tests.
    friend struct AVEncoderTestAccess;

    struct AccessUnit {
        std::vector<uint8_t> bytes;                    // the units, back to back
        std::vector<std::pair<size_t, size_t>> nalus;  // offset and length in bytes
        int32_t poc = 0;
    };

    std::string makeFilename() const;
    std::unique_ptr<VideoEncoder> makeWriter(const std::string& path) const;
    void onParamsCompletion(const std::string& paramsPath);
    bool parseParams(const std::string& path);
    void startReading();
    void onFileUpdate();
    int64_t findMdat(int64_t available);
    void readAndDeliver(int64_t available);
    void onNALU(const uint8_t* data, size_t length);
    void onEncodedFrame(std::unique_ptr<AccessUnit> unit);
    void processStoredFrames();
    double takeOldestTime();
    void deliverFrame(const AccessUnit& unit, double seconds);
    void recycle(std::unique_ptr<AccessUnit> unit);
    void swapFiles(const std::string& oldPath);

    // Marks a run that may deliver (a read of the capture file, the parameter
    // record); false once shut down, and then the run must not deliver.
    bool enterDelivery();
    void leaveDelivery();
    class DeliveryScope;

    // Threads: the capture thread (encodeWithBlock, encodeFrameWithData,
    // shutdown); the read queue (file updates, the swap block); the writers'
    // completion threads (onParamsCompletion, swapFiles). The reading state is
    // owned by one of them at a time: a completion thread until the read source
    // starts, then the read queue until the source is cancelled and the old
    // writer finished, then swapFiles' completion thread until the next source
    // starts. Each hand-over goes through a lock (source start, queue, writer).

    // Immutable after construction.
    const int _height;
    const int _width;
    const Options _options;

    mutable std::mutex _lock;
    std::condition_variable _deliveriesDone;      // with _lock: _deliveries fell to 0
    std::unique_ptr<VideoEncoder> _headerWriter;  // _lock
    std::unique_ptr<VideoEncoder> _writer;        // _lock
    std::unique_ptr<FileReadSource> _readSource;  // _lock
    bool _swapping = false;                       // _lock
    bool _needParams = false;                     // _lock
    bool _shutdown = false;                       // _lock
    int _deliveries = 0;                          // _lock: runs inside enterDelivery
    std::atomic<int> _currentFile{1};             // written under _lock; read anywhere
    // Set and reset under _lock by the reading state's owner, which reads and
    // seeks through it without the lock; others only ask its size, under _lock.
    std::shared_ptr<FileHandle> _inputFile;
    std::vector<uint8_t> _avcC;  // _lock
    // Set by the blocks' call before the first frame (under _lock); read by
    // the reading state's owner.
    OutputBlock _outputBlock;
    ParamsBlock _paramsBlock;
    // Lock-free copy of _shutdown (also set by the destructor) for read loops.
    std::atomic<bool> _stopped{false};
    std::atomic<int> _bitspersecond{0};  // written by the reading state's owner; read anywhere

    // Reading state: written by parseParams under _lock before reading
    // starts, then the owner's.
    int32_t _lengthSize = 0;
    std::unique_ptr<avcCHeader> _header;
    POCState _pocState;
    // Reading state: the owner's only (encodeWithBlock resets _pendingNALU
    // and _firstpts under _lock before the first frame, before any owner runs).
    int32_t _prevPOC = 0;
    bool _foundMDAT = false;
    uint64_t _posMDAT = 0;
    int64_t _bytesToNextAtom = 0;
    int32_t _prev_nal_idc = 0;
    int32_t _prev_nal_type = 0;
    std::unique_ptr<AccessUnit> _pendingNALU;
    std::vector<std::unique_ptr<AccessUnit>> _frames;
    std::vector<std::unique_ptr<AccessUnit>> _spare;  // recycled access units
    std::vector<uint8_t> _readBuffer;
    NalList _nalList;
    bool _bFirst = true;
    std::vector<uint8_t> buffer;  // Annex B access units are built here
    double _firstpts = -1.0;

    // The capture times of the frames not delivered yet: pushed by the
    // capture thread (and taken back for a frame the writer dropped), taken
    // by the reading state's owner.
    mutable std::mutex _timesLock;
    std::deque<double> _times;  // _timesLock

    // Its thread runs the read source's handler and the swap block. The
    // destructor cancels the source, then drains and stops this queue.
    std::unique_ptr<SerialQueue> _readQueue;
};

}  // namespace trevalo
