/*
 * Encodes BGRA frames to H.264 through VideoEncoder capture files, then reads the stream back out
 * of the growing files. After encodeWithBlock, the next frame also goes to a one-frame header
 * writer. Its avcC yields SPS and PPS, and its completion starts a FileReadSource on the serial
 * reader queue. Each update walks to mdat and cuts length-prefixed NAL units into access units.
 * These are ordered by POC against the times queued per frame, then sent as Annex B to
 * torvane_push_video and the output block. Past swapThreshold, writers rotate and swapFiles drains
 * the old file; _lock guards writer and reader state, _timesLock the times.
 */
#include "AVEncoder.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "AppFolders.h"
#include "AvcCLocator.h"
#include "FileReadSource.h"
#include "Log.h"
#include "SerialQueue.h"
#include "SettingsStore.h"
#include "VideoEncoder.h"
#include "torvane.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "AVEncoder";
// The four-byte Annex B start code, written before each NAL unit and before the SPS and PPS.
constexpr uint8_t kNalHeader[4] = {0x00, 0x00, 0x00, 0x01};
constexpr int kOwnPagesFrom = 1 << 20;  // bytes; smaller blocks come from the heap
constexpr uint32_t kMdat = 0x6d646174;  // "mdat"
constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// first_mb_in_slice of a slice NAL unit.
uint32_t firstMbInSlice(const uint8_t* data, size_t length) {
    // Skips the one-byte NAL header. first_mb_in_slice is the first Exp-Golomb field of a slice
    // header and is 0 on a picture's first slice.
    NALUnit nal(data, static_cast<int32_t>(length));
    nal.ResetBits();
    nal.SkipBits(8);
    return nal.ReadUE();
}

}  // namespace

// Holds one delivery run open for its scope.
class AVEncoder::DeliveryScope {
  public:
    // Tries to enter at construction; after shutdown the scope is false, and the run must return
    // at once.
    explicit DeliveryScope(AVEncoder& encoder)
        : _encoder(encoder), _entered(encoder.enterDelivery()) {}
    ~DeliveryScope() {
        // Only a run that was counted leaves, so the count never goes below zero.
        if (_entered) _encoder.leaveDelivery();
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    explicit operator bool() const { return _entered; }

  private:
    AVEncoder& _encoder;
    const bool _entered;
};

std::shared_ptr<AVEncoder> AVEncoder::encoderForHeight(int height, int width, Options options) {
    return std::make_shared<AVEncoder>(Token{}, height, width, std::move(options));
}

std::shared_ptr<AVEncoder> AVEncoder::encoderForHeight(int height, int width) {
    return encoderForHeight(height, width, Options{});
}

AVEncoder::AVEncoder(Token, int height, int width, Options options)
    : _height(height), _width(width), _options([&] {
          if (options.folder.empty()) options.folder = AppFolders::temporary();
          if (!options.settings) options.settings = &SettingsStore::standard();
          return options;
      }()) {
    // The encoders' pictures (megabytes each) get pages of their own that go
    // back to the system when freed. glibc otherwise raises its threshold
    // for that after the first such free and serves later pictures from the
    // heap, where each capture-file swap leaves a few megabytes behind.
    static std::once_flag ownPages;
    std::call_once(ownPages, [] { mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom); });
    // Annex B staging buffer of two bytes per pixel (1280x720 gives 1843200). Negative sizes give
    // an empty buffer; deliverFrame drops any larger unit.
    buffer.resize(static_cast<size_t>(std::max(0, width)) * std::max(0, height) * 2);
    // params.mp4 takes one frame, whose avcC supplies the SPS and PPS; the capture files start at
    // capture1.mp4.
    _headerWriter = makeWriter((_options.folder / "params.mp4").string());
    _currentFile = 1;
    _writer = makeWriter(makeFilename());
    _readQueue = std::make_unique<SerialQueue>("reader");
}

AVEncoder::~AVEncoder() {
    // _stopped is set first so that running deliveries stop at their next unit; _shutdown then
    // keeps new runs out.
    _stopped = true;
    {
        std::lock_guard lock(_lock);
        _shutdown = true;
        if (_readSource) _readSource->cancel();
    }
    // Runs what is queued (a swap block resets the source under _lock).
    _readQueue.reset();
    // Reset after the queue, because queued blocks still touch _readSource.
    _readSource.reset();
}

// Counts a running delivery under _lock. It is refused once _shutdown is set, and shutdown's wait
// relies on that.
bool AVEncoder::enterDelivery() {
    std::lock_guard lock(_lock);
    if (_shutdown) return false;
    ++_deliveries;
    return true;
}

void AVEncoder::leaveDelivery() {
    std::lock_guard lock(_lock);
    // The last run to leave wakes shutdown.
    if (--_deliveries == 0) _deliveriesDone.notify_all();
}

std::string AVEncoder::makeFilename() const {
    char name[32];
    std::snprintf(name, sizeof name, "capture%d.mp4", _currentFile.load());
    return (_options.folder / name).string();
}

std::unique_ptr<VideoEncoder> AVEncoder::makeWriter(const std::string& path) const {
    return std::make_unique<VideoEncoder>(path, _height, _width, *_options.settings);
}

void AVEncoder::encodeWithBlock(OutputBlock output, ParamsBlock params) {
    std::lock_guard lock(_lock);
    _outputBlock = std::move(output);
    _paramsBlock = std::move(params);
    // The next frame goes to the header writer, and the reordering state and bitrate count start
    // over.
    _needParams = true;
    _pendingNALU.reset();
    _firstpts = -1.0;
    _bitspersecond = 0;
}

bool AVEncoder::isReadyForMoreMediaData() const {
    std::lock_guard lock(_lock);
    // False once shutdown has taken the writer.
    return _writer && _writer->isReadyForMoreMediaData();
}

bool AVEncoder::encodeFrameWithData(const uint8_t* bgra, MediaTime time,
                                    const platform::ChangedRows* changed) {
    {
        std::lock_guard lock(_lock);
        if (_needParams && _headerWriter && !_shutdown) {
            _needParams = false;
            // Encoded at time 0 with the frame's timescale. Only a frame that succeeds is
            // finished, and shared_from_this keeps the encoder alive until the completion runs.
            if (_headerWriter->encodeFrameWithData(bgra, MediaTime{0, time.timescale})) {
                const std::string path = _headerWriter->path();
                _headerWriter->finishWithCompletionHandler(
                    [self = shared_from_this(), path] { self->onParamsCompletion(path); });
            }
        }
    }
    {
        std::lock_guard lock(_timesLock);
        // Every frame queues its time before it is encoded; the read side consumes these times as
        // units come out.
        _times.push_back(time.seconds());
    }
    std::lock_guard lock(_lock);
    if (_shutdown) return true;
    // Size of the file being read, which is the capture file; it is 0 before reading starts.
    const int64_t size = _inputFile ? _inputFile->fileSize() : 0;
    if (!_swapping && size > _options.swapThreshold) {
        // _swapping stays set until swapFiles clears it, so only one swap is under way at a time.
        _swapping = true;
        std::shared_ptr<VideoEncoder> old(std::move(_writer));
        // 1 becomes 2 and 5 becomes 1, so names cycle through capture1.mp4 to capture5.mp4.
        _currentFile = _currentFile % 5 + 1;
        char line[48];
        std::snprintf(line, sizeof line, "Swap to file %d", _currentFile.load());
        logLine(kTag, line);
        _writer = makeWriter(makeFilename());
        if (_readSource) _readSource->cancel();
        // The block runs after the last handler run of the old file. It holds
        // no reference to the extractor: the destructor drains the queue.
        _readQueue->async([this, old] {
            {
                std::lock_guard inner(_lock);
                _readSource.reset();
            }
            const std::string path = old->path();
            // The handler holds old until finishing completes. With a weak reference the encoder
            // may be destroyed meanwhile, and swapFiles is then skipped.
            old->finishWithCompletionHandler([self = weak_from_this().lock(), old, path] {
                if (self) self->swapFiles(path);
            });
        });
    }
    bool taken = false;
    // taken tells whether the writer accepted the frame; written is what the caller gets back.
    const bool written = _writer->encodeFrameWithData(bgra, time, changed, &taken);
    if (!taken) {
        // A dropped frame takes its time back, so that the frames after it
        // keep theirs.
        std::lock_guard times(_timesLock);
        if (!_times.empty()) _times.pop_back();
    }
    return written;
}

std::string AVEncoder::error() const {
    std::lock_guard lock(_lock);
    // Empty once shutdown has taken the writer.
    return _writer ? _writer->error() : std::string();
}

void AVEncoder::onParamsCompletion(const std::string& paramsPath) {
    // Without a usable record, this returns before startReading.
    if (!parseParams(paramsPath)) {
        logLine(kTag, "no decoder configuration in " + paramsPath + "; nothing will be delivered");
        return;
    }
    const DeliveryScope delivery(*this);
    if (!delivery) return;
    // The params block receives the avcC bytes before any unit, since reading starts only after
    // this.
    if (_paramsBlock) _paramsBlock(getConfigData());
    std::lock_guard lock(_lock);
    // The header writer has served its single frame.
    _headerWriter.reset();
    _swapping = false;
    startReading();
}

bool AVEncoder::parseParams(const std::string& path) {
    std::vector<uint8_t> record;
    if (!locateAvcC(path, record) || record.size() < 5) return false;
    // Samples are cut with four-byte lengths.
    if ((record[4] & 3) + 1 != 4) return false;
    std::lock_guard lock(_lock);
    _avcC = std::move(record);
    _lengthSize = (_avcC[4] & 3) + 1;
    _header = std::make_unique<avcCHeader>(_avcC.data(), static_cast<int32_t>(_avcC.size()));
    // The POC state takes its SPS fields from the record, which onEncodedFrame needs for ordering.
    _pocState.Setup(*_header);
    // _avcC is kept even when the SPS or PPS is empty, but false is returned.
    return !_header->sps().IsEmpty() && !_header->pps().IsEmpty();
}

// Opens the current capture file and starts its read source. Holds _lock.
void AVEncoder::startReading() {
    // The caller holds _lock.
    if (_shutdown) return;
    const std::string path = _writer->path();
    _inputFile = FileHandle::fileHandleForReadingAtPath(path);
    if (!_inputFile) {
        logLine(kTag, "cannot read " + path);
        return;
    }
    // Each file update runs onFileUpdate on the reader queue; the data is read through _inputFile.
    _readSource = std::make_unique<FileReadSource>(path, _inputFile->fileDescriptor(), *_readQueue,
                                                   [this] { onFileUpdate(); });
    _readSource->resume();
}

void AVEncoder::onFileUpdate() {
    const DeliveryScope delivery(*this);
    if (!delivery || _stopped || !_inputFile) return;
    // Bytes written past the read offset.
    int64_t available = _inputFile->fileSize() - _inputFile->offsetInFile();
    // Box headers are walked first, and the same update then reads NAL units from whatever is
    // left.
    if (!_foundMDAT) available = findMdat(available);
    if (_foundMDAT) readAndDeliver(available);
}

// Walks the top-level box headers up to "mdat"; returns the bytes still
// available behind the read offset.
int64_t AVEncoder::findMdat(int64_t available) {
    // Needs 9 bytes: an 8-byte header and at least one more. A 24-byte ftyp box reads 8 and skips
    // 16; a skip cut short continues on the next update through _bytesToNextAtom.
    while (available >= 9 && !_foundMDAT) {
        if (_bytesToNextAtom == 0) {
            uint8_t header[8];
            if (_inputFile->readInto(header, 8) != 8) return 0;
            available -= 8;
            if (be32(header + 4) == kMdat) {
                _foundMDAT = true;
                // Offset of the mdat header, whose first four bytes swapFiles reads as the box
                // size.
                _posMDAT = static_cast<uint64_t>(_inputFile->offsetInFile() - 8);
                break;
            }
            // A box size below its header would never move on.
            _bytesToNextAtom = std::max<int64_t>(0, static_cast<int64_t>(be32(header)) - 8);
        }
        if (_bytesToNextAtom > 0) {
            const int64_t skip = std::min(_bytesToNextAtom, available);
            _inputFile->seekToFileOffset(_inputFile->offsetInFile() + skip);
            _bytesToNextAtom -= skip;
            available -= skip;
        }
    }
    return available;
}

void AVEncoder::readAndDeliver(int64_t available) {
    // At least 5 bytes are needed: a prefix and one byte.
    while (available > _lengthSize && !_stopped) {
        uint8_t prefix[4];
        if (_inputFile->readInto(prefix, 4) != 4) return;
        const uint32_t length = be32(prefix);
        // The unit is not fully written yet (for example, available 100 and length 200). The
        // prefix is un-read so the next update starts at it again.
        if (length > available - 4) {
            _inputFile->seekToFileOffset(_inputFile->offsetInFile() - 4);
            return;
        }
        // _readBuffer only grows and is reused between units.
        if (_readBuffer.size() < length) _readBuffer.resize(length);
        if (_inputFile->readInto(_readBuffer.data(), length) != static_cast<int64_t>(length))
            return;
        // Zero-length entries are consumed but not passed on.
        if (length > 0) onNALU(_readBuffer.data(), length);
        available -= 4 + static_cast<int64_t>(length);
    }
}

void AVEncoder::onNALU(const uint8_t* data, size_t length) {
    const int type = data[0] & 0x1f;
    const int idc = data[0] & 0x60;
    // Only after a slice or type 0 can a new NAL close the pending unit. This happens for a type
    // above 5, a nal_ref_idc change to or from zero, an IDR after a non-IDR, or a slice starting
    // at macroblock 0.
    if (_pendingNALU && _prev_nal_type <= 5) {
        const bool closes =
            type > 5 || (idc != _prev_nal_idc && (idc == 0 || _prev_nal_idc == 0)) ||
            (type != _prev_nal_type && type == kNalIdr) ||
            (type >= kNalSlice && type <= kNalIdr && firstMbInSlice(data, length) == 0);
        if (closes) onEncodedFrame(std::move(_pendingNALU));
    }
    _prev_nal_type = type;
    _prev_nal_idc = idc;
    // Units come from _spare when possible, reusing their buffers.
    if (!_pendingNALU) {
        if (_spare.empty()) {
            _pendingNALU = std::make_unique<AccessUnit>();
        } else {
            _pendingNALU = std::move(_spare.back());
            _spare.pop_back();
        }
    }
    AccessUnit& unit = *_pendingNALU;
    // Entries are (offset, length) pairs into bytes, so they stay valid when bytes grows.
    unit.nalus.emplace_back(unit.bytes.size(), length);
    unit.bytes.insert(unit.bytes.end(), data, data + length);
}

void AVEncoder::onEncodedFrame(std::unique_ptr<AccessUnit> unit) {
    // The POC comes from the first NAL that ComputePOC accepts; if none does, it stays 0.
    int32_t poc = 0;
    for (const auto& [offset, length] : unit->nalus) {
        const NALUnit nal(unit->bytes.data() + offset, static_cast<int32_t>(length));
        if (_pocState.ComputePOC(nal, poc)) break;
        poc = 0;
    }
    unit->poc = poc;
    // A non-zero POC is held for reordering, and a POC above the last maximum first flushes what
    // is held. Example: P 8 is held, B 4 and B 6 join it, then P 16 flushes [8, 4, 6] and is held.
    if (poc != 0) {
        if (poc > _prevPOC) {
            processStoredFrames();
            _prevPOC = poc;
        }
        _frames.push_back(std::move(unit));
        return;
    }
    // POC 0 flushes the held frames, goes out at once with the oldest time, and resets the
    // maximum.
    processStoredFrames();
    deliverFrame(*unit, takeOldestTime());
    recycle(std::move(unit));
    _prevPOC = 0;
}

double AVEncoder::takeOldestTime() {
    std::lock_guard lock(_timesLock);
    // With no queued time, the unit is stamped 0.
    if (_times.empty()) return 0.0;
    const double t = _times.front();
    _times.pop_front();
    return t;
}

// The first held frame displays last: it takes the group's last time, the
// others the earlier times in order. Missing times read as the last one
// queued, or 0 with none.
void AVEncoder::processStoredFrames() {
    const size_t n = _frames.size();
    if (n == 0) return;
    // With [8, 4, 6] and times t0, t1, t2 queued: P8 gets t2, B4 gets t0 and B6 gets t1; the loop
    // below then erases those three times.
    for (size_t i = 0; i < n; ++i) {
        double t = 0.0;
        {
            std::lock_guard lock(_timesLock);
            const size_t index = i == 0 ? n - 1 : i - 1;
            if (!_times.empty()) t = _times[std::min(index, _times.size() - 1)];
        }
        deliverFrame(*_frames[i], t);
    }
    {
        std::lock_guard lock(_timesLock);
        _times.erase(_times.begin(),
                     _times.begin() + static_cast<ptrdiff_t>(std::min(n, _times.size())));
    }
    // The held units go back to the spare pool.
    for (auto& frame : _frames) recycle(std::move(frame));
    _frames.clear();
}

void AVEncoder::recycle(std::unique_ptr<AccessUnit> unit) {
    // clear keeps the capacity for the next unit.
    unit->bytes.clear();
    unit->nalus.clear();
    _spare.push_back(std::move(unit));
}

void AVEncoder::deliverFrame(const AccessUnit& unit, double seconds) {
    if (_stopped) return;
    if (_firstpts < 0) _firstpts = seconds;
    // Bits are counted only within one second of the first delivered time.
    if (seconds - _firstpts < 1.0) _bitspersecond += static_cast<int>(8 * unit.bytes.size());

    // Size of the Annex B unit, checked before anything is written.
    size_t total = 0;
    // The sizing pass uses a copy of _bFirst, so a dropped unit leaves the state for the next one.
    bool first = _bFirst;
    for (const auto& [offset, length] : unit.nalus) {
        const int type = unit.bytes[offset] & 0x1f;
        // Until the first IDR, NAL units are left out; that IDR gets the record's SPS and PPS in
        // front, which adds 8 start-code bytes plus both lengths.
        if (first && type != kNalIdr) continue;
        if (first) {
            first = false;
            total += 8 + static_cast<size_t>(_header->sps().Length() + _header->pps().Length());
        }
        total += 4 + length;
    }
    // The whole unit is dropped before anything is written.
    if (total > buffer.size()) {
        char line[96];
        std::snprintf(line, sizeof line, "Dropped an access unit of %zu bytes", total);
        logLine(kTag, line);
        return;
    }

    size_t n = 0;
    auto put = [&](const uint8_t* p, size_t len) {
        std::copy(p, p + len, buffer.begin() + static_cast<ptrdiff_t>(n));
        n += len;
    };
    _nalList.clear();
    for (const auto& [offset, length] : unit.nalus) {
        const uint8_t* data = unit.bytes.data() + offset;
        if (_bFirst && (data[0] & 0x1f) != kNalIdr) continue;
        if (_bFirst) {
            _bFirst = false;
            put(kNalHeader, 4);
            put(_header->sps().Start(), static_cast<size_t>(_header->sps().Length()));
            put(kNalHeader, 4);
            put(_header->pps().Start(), static_cast<size_t>(_header->pps().Length()));
        }
        put(kNalHeader, 4);
        put(data, length);
    }
    // Pointers into unit.bytes for every NAL, including ones left out of the Annex B copy. They
    // are valid during the block call, before the unit is recycled.
    for (const auto& [offset, length] : unit.nalus)
        _nalList.emplace_back(unit.bytes.data() + offset, length);
    // Milliseconds truncated toward zero: 1.2345 s gives 1234.
    torvane_push_video(buffer.data(), static_cast<int32_t>(n),
                       static_cast<uint32_t>(seconds * 1000.0));
    if (_outputBlock) _outputBlock(_nalList, seconds);
}

void AVEncoder::swapFiles(const std::string& oldPath) {
    const DeliveryScope delivery(*this);
    // A swap before any update found mdat locates it now, so the drain below has _posMDAT.
    if (delivery && _inputFile && !_foundMDAT) {
        // Swapped before its first read: find the media data first.
        findMdat(_inputFile->fileSize() - _inputFile->offsetInFile());
    }
    if (delivery && _inputFile) {
        const int64_t offset = _inputFile->offsetInFile();
        uint8_t size[4] = {};
        // Reads the mdat size and returns to the read offset; the drain runs to _posMDAT + size.
        // With mdat at 40, size 1000 and the offset at 600, that leaves 440 bytes.
        _inputFile->seekToFileOffset(static_cast<int64_t>(_posMDAT));
        const bool haveSize = _inputFile->readInto(size, 4) == 4;
        _inputFile->seekToFileOffset(offset);
        if (haveSize && _foundMDAT) {
            readAndDeliver(static_cast<int64_t>(_posMDAT) + be32(size) - offset);
        }
    }
    // Reset so that the next file's boxes are walked from its start.
    _foundMDAT = false;
    _bytesToNextAtom = 0;
    {
        std::lock_guard lock(_lock);
        _inputFile.reset();
    }
    std::error_code ec;
    std::filesystem::remove(oldPath, ec);
    // The old file's encoder is gone: hand the heap it used back to the
    // system, or every swap leaves the resident size higher.
    malloc_trim(0);

    std::lock_guard lock(_lock);
    // Opens the writer made at the swap; clearing _swapping lets the next swap begin.
    startReading();
    _swapping = false;
}

void AVEncoder::shutdown() {
    // unique_lock, because the wait at the end releases _lock, which running deliveries need in
    // order to leave.
    std::unique_lock lock(_lock);
    _shutdown = true;
    // Set under _lock: no new run enters, and running ones stop delivering.
    _stopped = true;
    if (_readSource) _readSource->cancel();
    if (_headerWriter) {
        std::shared_ptr<VideoEncoder> header(std::move(_headerWriter));
        // The handler holds its own reference, so the writer lives until finishing completes and
        // is released there.
        header->finishWithCompletionHandler([header]() mutable { header.reset(); });
    }
    if (_writer) {
        std::shared_ptr<VideoEncoder> writer(std::move(_writer));
        writer->finishWithCompletionHandler([writer]() mutable { writer.reset(); });
    }
    // Runs that started before stop at their next unit.
    _deliveriesDone.wait(lock, [this] { return _deliveries == 0; });
}

std::vector<uint8_t> AVEncoder::getConfigData() const {
    std::lock_guard lock(_lock);
    // A copy taken under _lock, so callers keep it past a later parseParams.
    return _avcC;
}

}  // namespace trevalo
