#include "MovieTrimmer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

#include "ErrorText.h"
#include "Log.h"
#include "ffmpeg_handles.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace trevalo::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "MovieTrimmer";
constexpr double kProgressStep = 0.005;

TrimResult failed(std::string message) {
    return {false, false, std::move(message)};
}

int interruptRequested(void* opaque) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

int64_t toTicks(double seconds, AVRational timeBase) {
    return std::llround(seconds * timeBase.den / timeBase.num);
}

double toSeconds(int64_t ticks, AVRational timeBase) {
    return static_cast<double>(ticks) * av_q2d(timeBase);
}

// The decoding time of a packet, its presentation time when it has none.
int64_t decodeTime(const AVPacket* pkt) {
    return pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
}

int64_t presentTime(const AVPacket* pkt) {
    return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
}

// True when both paths name one file, or would once the second is made.
bool samePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    std::error_code ecA;
    std::error_code ecB;
    const fs::path fullA = fs::weakly_canonical(a, ecA);
    const fs::path fullB = fs::weakly_canonical(b, ecB);
    if (ecA || ecB)
        return fs::absolute(a, ecA).lexically_normal() == fs::absolute(b, ecB).lexically_normal();
    return fullA == fullB;
}

// A file made under a temporary name beside its final path; removed when the
// object goes unless commit() renamed it into place.
class TempFile {
  public:
    explicit TempFile(const fs::path& finalPath) : finalPath_(finalPath) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty() && !committed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates the file exclusively; the reason in `error` when it cannot.
    bool create(std::string& error) {
        const fs::path folder =
            finalPath_.parent_path().empty() ? fs::path(".") : finalPath_.parent_path();
        std::string name =
            (folder / ("." + finalPath_.filename().string() + ".XXXXXX.part")).string();
        fd_ = ::mkostemps(name.data(), 5, O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot create a file in " + folder.string() + ": " + systemErrorText(errno);
            return false;
        }
        ::fchmod(fd_, 0644);  // mkostemps makes it private; the result is a recording
        path_ = name;
        return true;
    }

    const std::string& path() const { return path_; }

    // Flushes the file to the disk and renames it to the final path, which
    // an earlier file of that name leaves only then.
    bool commit(std::string& error) {
        if (::fsync(fd_) != 0) {
            error = "cannot write " + finalPath_.string() + ": " + systemErrorText(errno);
            return false;
        }
        if (::rename(path_.c_str(), finalPath_.c_str()) != 0) {
            error = "cannot put the file in place at " + finalPath_.string() + ": " +
                    systemErrorText(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    fs::path finalPath_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Big-endian fields of the boxes the edit list patch touches.
uint64_t readBig(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

void writeBig(uint8_t* p, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v & 0xff);
        v >>= 8;
    }
}

struct BoxRef {
    uint64_t offset = 0;  // of the box's first byte in the buffer or file
    uint64_t size = 0;    // whole box
    uint32_t header = 8;  // bytes before the payload
    std::string type;
};

// The child boxes of buffer[begin, end).
std::vector<BoxRef> childBoxes(const std::vector<uint8_t>& buffer, uint64_t begin, uint64_t end) {
    std::vector<BoxRef> boxes;
    uint64_t at = begin;
    while (at + 8 <= end) {
        BoxRef box;
        box.offset = at;
        box.size = readBig(&buffer[at], 4);
        box.type.assign(reinterpret_cast<const char*>(&buffer[at + 4]), 4);
        if (box.size == 1) {
            if (at + 16 > end) break;
            box.size = readBig(&buffer[at + 8], 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        if (box.size < box.header || box.size > end - at) break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

const BoxRef* findBox(const std::vector<BoxRef>& boxes, const char* type) {
    for (const BoxRef& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// The duration field of a full box ("mvhd" or "tkhd") at `box`: its offset
// in the buffer and its width in bytes.
std::pair<uint64_t, int> durationField(const std::vector<uint8_t>& moov, const BoxRef& box) {
    const uint64_t payload = box.offset + box.header;
    const bool wide = moov[payload] == 1;
    // mvhd: times, then timescale, then duration. tkhd: times, track id and
    // a reserved word, then duration.
    const uint64_t at = payload + 4 + (wide ? 16 : 8) + 4 + (box.type == "tkhd" ? 4 : 0);
    return {at, wide ? 8 : 4};
}

// Ends the presentation of track `track` (0-based, in file order) of the MP4
// file at `path` after `seconds`: its edit list, its track header and the
// movie header are shortened to that length. For a track whose edit list
// would otherwise show pictures past the stop.
bool limitTrackLength(const std::string& path, size_t track, double seconds, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = "cannot finish the edit list of " + path + ": " + why;
        return false;
    };
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return fail(systemErrorText(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    // Top-level boxes: walk their headers to the "moov".
    uint64_t at = 0;
    uint64_t moovAt = 0;
    uint64_t moovSize = 0;
    for (;;) {
        uint8_t head[16];
        if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(head, 1, 8, file) != 8)
            break;
        uint64_t size = readBig(head, 4);
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, file) != 8) break;
            size = readBig(head + 8, 8);
        }
        if (std::string(reinterpret_cast<char*>(head + 4), 4) == "moov") {
            moovAt = at;
            moovSize = size;
            break;
        }
        if (size < 8) break;
        at += size;
    }
    if (moovSize < 8 || moovSize > (64u << 20)) return fail("no movie header");
    std::vector<uint8_t> moov(moovSize);
    if (fseeko(file, static_cast<off_t>(moovAt), SEEK_SET) != 0 ||
        std::fread(moov.data(), 1, moov.size(), file) != moov.size())
        return fail("the movie header cannot be read");

    const std::vector<BoxRef> top = childBoxes(moov, 0, moov.size());
    if (top.empty()) return fail("no movie header");
    const std::vector<BoxRef> movie = childBoxes(moov, top[0].offset + top[0].header, top[0].size);
    const BoxRef* mvhd = findBox(movie, "mvhd");
    if (!mvhd) return fail("no movie header");
    const uint64_t mvhdPayload = mvhd->offset + mvhd->header;
    const uint32_t movieScale = static_cast<uint32_t>(
        readBig(&moov[mvhdPayload + 4 + (moov[mvhdPayload] == 1 ? 16 : 8)], 4));
    if (movieScale == 0) return fail("no movie time scale");
    const auto length = static_cast<uint64_t>(std::llround(seconds * movieScale));

    uint64_t longest = 0;
    size_t index = 0;
    for (const BoxRef& trak : movie) {
        if (trak.type != "trak") continue;
        const std::vector<BoxRef> parts =
            childBoxes(moov, trak.offset + trak.header, trak.offset + trak.size);
        const BoxRef* tkhd = findBox(parts, "tkhd");
        if (!tkhd) return fail("a track without a header");
        const auto [tkhdAt, tkhdWidth] = durationField(moov, *tkhd);
        if (index++ != track) {
            longest = std::max(longest, readBig(&moov[tkhdAt], tkhdWidth));
            continue;
        }
        const BoxRef* edts = findBox(parts, "edts");
        const std::vector<BoxRef> edits =
            edts ? childBoxes(moov, edts->offset + edts->header, edts->offset + edts->size)
                 : std::vector<BoxRef>{};
        const BoxRef* elst = findBox(edits, "elst");
        if (!elst) return fail("the track has no edit list");
        const uint64_t payload = elst->offset + elst->header;
        const bool wide = moov[payload] == 1;
        const int width = wide ? 8 : 4;
        const uint64_t count = readBig(&moov[payload + 4], 4);
        const uint64_t entrySize = static_cast<uint64_t>(2 * width + 4);
        if (count == 0 || payload + 8 + count * entrySize > elst->offset + elst->size)
            return fail("a broken edit list");
        // Empty edits (media time -1) delay the track; the last edit shows it.
        uint64_t shown = 0;
        for (uint64_t i = 0; i + 1 < count; ++i)
            shown += readBig(&moov[payload + 8 + i * entrySize], width);
        const uint64_t last = payload + 8 + (count - 1) * entrySize;
        const uint64_t lastLength = length > shown ? length - shown : 0;
        if (lastLength < readBig(&moov[last], width)) writeBig(&moov[last], width, lastLength);
        const uint64_t total = shown + readBig(&moov[last], width);
        if (total < readBig(&moov[tkhdAt], tkhdWidth)) writeBig(&moov[tkhdAt], tkhdWidth, total);
        longest = std::max(longest, readBig(&moov[tkhdAt], tkhdWidth));
    }
    if (index <= track) return fail("the track is missing");
    const auto [mvhdAt, mvhdWidth] = durationField(moov, *mvhd);
    writeBig(&moov[mvhdAt], mvhdWidth, longest);
    if (fseeko(file, static_cast<off_t>(moovAt), SEEK_SET) != 0 ||
        std::fwrite(moov.data(), 1, moov.size(), file) != moov.size() || std::fflush(file) != 0)
        return fail(systemErrorText(errno));
    return true;
}

// One copied track: which packets of the source it takes and the last one
// taken, held back so that its length can end at the stop.
struct Track {
    int input = -1;
    int output = -1;
    bool video = false;
    AVRational timeBase{1, 1};
    int64_t start = 0;  // the chosen start, in ticks of timeBase
    int64_t stop = 0;   // the chosen stop
    // Video: the decoding time of the key picture the copy starts with.
    int64_t firstNeeded = 0;
    bool started = false;
    bool done = false;
    PacketPtr pending;
    // Packets written only if a packet shown inside the span follows them.
    // Video: pictures shown at or after the stop that decode before a picture
    // shown before it. Sound: the frames before the start its decoder needs.
    std::deque<PacketPtr> held;
    int64_t shownEnd = INT64_MIN;  // latest presentation end written, in timeBase
};

class Trimmer {
  public:
    Trimmer(const TrimRequest& request, const std::function<void(double)>& progress,
            const std::atomic<bool>* cancel)
        : request_(request), progress_(progress), cancel_(cancel) {}

    TrimResult run();

  private:
    bool cancelled() const {
        return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    }
    TrimResult cancelledResult() const { return {false, true, "the trim was cancelled"}; }
    TrimResult mediaFailure(const std::string& what, int code) const {
        if (cancelled()) return cancelledResult();
        return failed(what + ": " + mediaErrorText(code));
    }

    std::optional<TrimResult> openSource();
    std::optional<TrimResult> openOutput(const std::string& path);
    std::optional<TrimResult> findVideoStart(Track& video);
    std::optional<TrimResult> copyPackets();
    std::optional<TrimResult> checkEnd() const;
    std::optional<TrimResult> take(Track& track, PacketPtr pkt);
    std::optional<TrimResult> flushHeld(Track& track, PacketPtr pkt);
    std::optional<TrimResult> emit(Track& track, PacketPtr pkt);
    std::optional<TrimResult> writePending(Track& track, bool last);
    void report(double value);

    const TrimRequest& request_;
    const std::function<void(double)>& progress_;
    const std::atomic<bool>* cancel_;
    InputContextPtr input_;
    OutputContextPtr output_;
    std::vector<Track> tracks_;
    double startSeconds_ = 0;
    double stopSeconds_ = 0;
    double readFrom_ = 0;             // the earliest time the copy reads, for the progress
    double readEnd_ = 0;              // the latest presentation end read
    double statedLength_ = INFINITY;  // the source's length as its header states it
    double reported_ = -1;
};

void Trimmer::report(double value) {
    if (!progress_) return;
    value = std::clamp(value, 0.0, 1.0);
    if (value < reported_ + kProgressStep && !(value == 1.0 && reported_ < 1.0)) return;
    reported_ = value;
    progress_(value);
}

std::optional<TrimResult> Trimmer::openSource() {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return failed("out of memory");
    raw->interrupt_callback = {&interruptRequested, const_cast<std::atomic<bool>*>(cancel_)};
    int ret = avformat_open_input(&raw, request_.sourcePath.c_str(), nullptr, nullptr);
    if (ret < 0) return mediaFailure("cannot open " + request_.sourcePath, ret);
    input_.reset(raw);
    ret = avformat_find_stream_info(input_.get(), nullptr);
    if (ret < 0) return mediaFailure("cannot read " + request_.sourcePath, ret);

    const int video = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* st = input_->streams[i];
        const bool isVideo =
            static_cast<int>(i) == video && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (isVideo || static_cast<int>(i) == audio) {
            Track track;
            track.input = static_cast<int>(i);
            track.video = isVideo;
            track.timeBase = st->time_base;
            tracks_.push_back(std::move(track));
        } else {
            st->discard = AVDISCARD_ALL;
        }
    }
    if (tracks_.empty()) return failed(request_.sourcePath + " holds no picture or sound");

    startSeconds_ = request_.startSeconds;
    stopSeconds_ = request_.stopSeconds;
    if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
        const double length = static_cast<double>(input_->duration) / AV_TIME_BASE;
        statedLength_ = length;
        if (startSeconds_ > length + 1e-3) {
            char text[160];
            std::snprintf(text, sizeof text, "the start (%.3f s) lies past the end of %s (%.3f s)",
                          startSeconds_, request_.sourcePath.c_str(), length);
            return failed(text);
        }
        stopSeconds_ = std::min(stopSeconds_, length);
        startSeconds_ = std::min(startSeconds_, stopSeconds_);
    }
    for (Track& track : tracks_) {
        track.start = toTicks(startSeconds_, track.timeBase);
        track.stop = toTicks(stopSeconds_, track.timeBase);
    }
    return std::nullopt;
}

std::optional<TrimResult> Trimmer::openOutput(const std::string& path) {
    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
    if (ret < 0 || !raw) return mediaFailure("cannot make an MP4 file", ret);
    output_.reset(raw);
    output_->interrupt_callback = input_->interrupt_callback;
    // The lead-in keeps its negative times; the edit list hides it.
    output_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    av_dict_copy(&output_->metadata, input_->metadata, 0);
    for (Track& track : tracks_) {
        const AVStream* in = input_->streams[track.input];
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (!out) return failed("out of memory");
        ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (ret < 0) return mediaFailure("cannot copy the stream settings", ret);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        av_dict_copy(&out->metadata, in->metadata, 0);
        for (int i = 0; i < in->nb_side_data; ++i) {
            const AVPacketSideData& side = in->side_data[i];
            uint8_t* copy = av_stream_new_side_data(out, side.type, side.size);
            if (!copy) return failed("out of memory");
            std::copy_n(side.data, side.size, copy);
        }
        track.output = out->index;
    }
    ret = avio_open2(&output_->pb, path.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback,
                     nullptr);
    if (ret < 0) return mediaFailure("cannot write " + request_.outputPath, ret);
    Dictionary options;
    options.set("use_editlist", "1");
    ret = avformat_write_header(output_.get(), options.address());
    if (ret < 0) return mediaFailure("cannot write " + request_.outputPath, ret);
    return std::nullopt;
}

// Finds the key picture the video copy starts from: the last one shown at or
// before the start, else the first one of the track (a track that begins
// after the start). A track that ends before the start copies nothing.
std::optional<TrimResult> Trimmer::findVideoStart(Track& video) {
    std::vector<AVDiscard> saved;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        saved.push_back(input_->streams[i]->discard);
        if (static_cast<int>(i) != video.input) input_->streams[i]->discard = AVDISCARD_ALL;
    }
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return failed("out of memory");
    std::optional<int64_t> found;
    std::optional<int64_t> firstKey;
    std::optional<int64_t> previousFirst;
    int64_t shownAtStart = INT64_MIN;  // the start of the picture shown at the start
    int64_t shownEnd = INT64_MIN;
    bool reachedEnd = false;
    int64_t target = video.start;
    for (int attempt = 0; attempt < 32 && !found; ++attempt) {
        int ret = av_seek_frame(input_.get(), video.input, target, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) return mediaFailure("cannot seek in " + request_.sourcePath, ret);
        std::optional<int64_t> first;
        firstKey.reset();
        shownAtStart = INT64_MIN;
        while ((ret = av_read_frame(input_.get(), pkt.get())) >= 0) {
            const bool key = pkt->flags & AV_PKT_FLAG_KEY;
            const int64_t dts = decodeTime(pkt.get());
            const int64_t pts = presentTime(pkt.get());
            const int64_t duration = pkt->duration;
            av_packet_unref(pkt.get());
            if (dts == AV_NOPTS_VALUE) continue;
            if (!first) first = dts;
            shownEnd = std::max(shownEnd, pts + duration);
            if (pts <= video.start && pts + duration > video.start && pts > shownAtStart)
                shownAtStart = pts;
            if (key && pts <= video.start) found = dts;
            if (key && !firstKey) firstKey = dts;
            // Later pictures decode later, so they are shown after the start.
            if (dts > video.start && (found || firstKey)) break;
        }
        if (ret < 0 && ret != AVERROR_EOF)
            return mediaFailure("cannot read " + request_.sourcePath, ret);
        if (cancelled()) return cancelledResult();
        reachedEnd = ret == AVERROR_EOF;
        // The seek came back no earlier than before: the track begins here.
        if (!first || (previousFirst && *first >= *previousFirst)) break;
        previousFirst = first;
        target = *first - 1;
    }
    for (unsigned i = 0; i < input_->nb_streams; ++i) input_->streams[i]->discard = saved[i];
    if (reachedEnd && shownEnd <= video.start) {
        video.done = true;
    } else if (found || firstKey) {
        video.firstNeeded = found ? *found : *firstKey;
        // The copy begins where the picture shown at the start begins: a
        // start inside a picture's time is read by some players as "from
        // the next picture", by others as "from this one".
        if (found && shownAtStart != INT64_MIN) video.start = shownAtStart;
    } else {
        video.done = true;
    }
    return std::nullopt;
}

std::optional<TrimResult> Trimmer::writePending(Track& track, bool last) {
    if (!track.pending) return std::nullopt;
    AVPacket* pkt = track.pending.get();
    const int64_t pts = presentTime(pkt);
    // The last packet ends at the stop.
    if (last && pts < track.stop && pts + pkt->duration > track.stop)
        pkt->duration = track.stop - pts;
    track.shownEnd = std::max(track.shownEnd, pts + pkt->duration);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= track.start;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= track.start;
    pkt->stream_index = track.output;
    pkt->pos = -1;
    // The source's decoder hints do not apply to the copy.
    pkt->flags &= ~AV_PKT_FLAG_DISCARD;
    av_packet_rescale_ts(pkt, track.timeBase, output_->streams[track.output]->time_base);
    const int ret = av_interleaved_write_frame(output_.get(), pkt);
    track.pending.reset();
    if (ret < 0) return mediaFailure("cannot write " + request_.outputPath, ret);
    return std::nullopt;
}

std::optional<TrimResult> Trimmer::emit(Track& track, PacketPtr pkt) {
    if (auto failure = writePending(track, false)) return failure;
    track.pending = std::move(pkt);
    return std::nullopt;
}

std::optional<TrimResult> Trimmer::take(Track& track, PacketPtr pkt) {
    const int64_t dts = decodeTime(pkt.get());
    const int64_t pts = presentTime(pkt.get());
    if (track.video) {
        if (!track.started) {
            if (dts < track.firstNeeded) return std::nullopt;
            track.started = true;
        }
        if (dts >= track.stop) {
            track.done = true;
            track.held.clear();
            return std::nullopt;
        }
        if (pts >= track.stop) {
            track.held.push_back(std::move(pkt));
            return std::nullopt;
        }
        return flushHeld(track, std::move(pkt));
    }
    // Sound: the frames that end before the start wait until one reaching
    // past it comes; the last of them (enough for the decoder's pre-roll)
    // then go first, and the copy ends with the frame holding the stop.
    if (pts >= track.stop) {
        track.done = true;
        return std::nullopt;
    }
    if (pts + pkt->duration <= track.start) {
        const int64_t need =
            std::max<int64_t>(pkt->duration, input_->streams[track.input]->codecpar->seek_preroll);
        track.held.push_back(std::move(pkt));
        int64_t after = 0;
        for (size_t i = 1; i < track.held.size(); ++i) after += track.held[i]->duration;
        while (track.held.size() > 1 && after >= need) {
            track.held.pop_front();
            after -= track.held.front()->duration;
        }
        return std::nullopt;
    }
    return flushHeld(track, std::move(pkt));
}

std::optional<TrimResult> Trimmer::flushHeld(Track& track, PacketPtr pkt) {
    while (!track.held.empty()) {
        PacketPtr held = std::move(track.held.front());
        track.held.pop_front();
        if (auto failure = emit(track, std::move(held))) return failure;
    }
    return emit(track, std::move(pkt));
}

// At the end of the source's packets: the span must not reach past them
// unless the source says it is that short.
std::optional<TrimResult> Trimmer::checkEnd() const {
    if (readEnd_ >= stopSeconds_ - 1e-3 || stopSeconds_ >= statedLength_ - 1e-3)
        return std::nullopt;
    char text[160];
    std::snprintf(text, sizeof text,
                  " ends at %.3f s, before its stated length of %.3f s; it is damaged", readEnd_,
                  statedLength_);
    return failed(request_.sourcePath + text);
}

std::optional<TrimResult> Trimmer::copyPackets() {
    // Every track's first packet lies after the seek point: the video's key
    // picture and the sound's frames before the start. Seeking one track
    // leaves the others at or before the packet found, so the seek goes by
    // the track that begins first: no other one then starts before it.
    double seekSeconds = startSeconds_;
    const Track* seekTrack = nullptr;
    double seekTrackBegins = INFINITY;
    for (const Track& track : tracks_) {
        if (track.video && track.done) continue;
        seekSeconds =
            std::min(seekSeconds, track.video ? toSeconds(track.firstNeeded, track.timeBase)
                                              : startSeconds_ - 0.5);
        const AVStream* st = input_->streams[track.input];
        const double begins =
            st->start_time == AV_NOPTS_VALUE ? 0 : toSeconds(st->start_time, st->time_base);
        if (begins < seekTrackBegins) {
            seekTrack = &track;
            seekTrackBegins = begins;
        }
    }
    if (!seekTrack) seekTrack = &tracks_.front();
    readFrom_ = seekSeconds;
    int ret = av_seek_frame(input_.get(), seekTrack->input,
                            toTicks(seekSeconds, seekTrack->timeBase), AVSEEK_FLAG_BACKWARD);
    if (ret < 0) ret = avformat_seek_file(input_.get(), -1, INT64_MIN, 0, 0, 0);
    if (ret < 0) return mediaFailure("cannot read " + request_.sourcePath, ret);

    const double span = std::max(stopSeconds_ - readFrom_, 1e-9);
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return failed("out of memory");
    for (;;) {
        if (cancelled()) return cancelledResult();
        if (std::all_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.done; }))
            break;
        ret = av_read_frame(input_.get(), pkt.get());
        if (ret == AVERROR_EOF) {
            if (auto failure = checkEnd()) return failure;
            break;
        }
        if (ret < 0) return mediaFailure("cannot read " + request_.sourcePath, ret);
        auto track = std::find_if(tracks_.begin(), tracks_.end(),
                                  [&](const Track& t) { return t.input == pkt->stream_index; });
        if (track == tracks_.end() || track->done || decodeTime(pkt.get()) == AV_NOPTS_VALUE) {
            av_packet_unref(pkt.get());
            continue;
        }
        const double at = toSeconds(presentTime(pkt.get()), track->timeBase);
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
            char text[64];
            std::snprintf(text, sizeof text, " is damaged at %.3f s", at);
            return failed(request_.sourcePath + text);
        }
        readEnd_ = std::max(readEnd_, at + toSeconds(pkt->duration, track->timeBase));
        report((toSeconds(decodeTime(pkt.get()), track->timeBase) - readFrom_) / span * 0.99);
        PacketPtr taken(av_packet_alloc());
        if (!taken) return failed("out of memory");
        av_packet_move_ref(taken.get(), pkt.get());
        if (auto failure = take(*track, std::move(taken))) return failure;
    }
    for (Track& track : tracks_) {
        if (auto failure = writePending(track, true)) return failure;
    }
    return std::nullopt;
}

TrimResult Trimmer::run() {
    const double start = request_.startSeconds;
    const double stop = request_.stopSeconds;
    if (!std::isfinite(start) || !std::isfinite(stop) || start < 0 || stop < start) {
        char text[128];
        std::snprintf(text, sizeof text, "the span %.3f s to %.3f s is not a stretch of the movie",
                      start, stop);
        return failed(text);
    }
    if (request_.outputPath.empty()) return failed("no output file was named");
    const fs::path target(request_.outputPath);
    if (samePath(request_.sourcePath, target)) {
        return failed("the output " + request_.outputPath + " would replace its source");
    }
    if (auto failure = openSource()) return *failure;
    if (stopSeconds_ <= startSeconds_) {
        char text[160];
        const int n =
            std::snprintf(text, sizeof text, "the selection from %.3f s to %.3f s is empty",
                          request_.startSeconds, request_.stopSeconds);
        if (stopSeconds_ < request_.stopSeconds && n > 0 && static_cast<size_t>(n) < sizeof text)
            std::snprintf(text + n, sizeof text - n, ": the movie ends at %.3f s", stopSeconds_);
        return failed(text);
    }
    TempFile temp(target);
    std::string error;
    if (!temp.create(error)) return failed(error);
    if (auto failure = openOutput(temp.path())) return *failure;
    report(0.0);

    for (Track& video : tracks_) {
        if (!video.video) continue;
        if (auto failure = findVideoStart(video)) return *failure;
        // Every track starts where the video does.
        startSeconds_ = toSeconds(video.start, video.timeBase);
        for (Track& track : tracks_)
            track.start = av_rescale_q(video.start, video.timeBase, track.timeBase);
    }
    if (auto failure = copyPackets()) return *failure;
    if (std::none_of(tracks_.begin(), tracks_.end(),
                     [](const Track& t) { return t.shownEnd > t.start; })) {
        char text[160];
        std::snprintf(text, sizeof text, "%s holds no picture or sound from %.3f s to %.3f s",
                      request_.sourcePath.c_str(), startSeconds_, stopSeconds_);
        return failed(text);
    }
    int ret = av_write_trailer(output_.get());
    if (ret < 0) return mediaFailure("cannot write " + request_.outputPath, ret);
    ret = avio_closep(&output_->pb);
    if (ret < 0) return mediaFailure("cannot write " + request_.outputPath, ret);
    // Pictures kept past the stop because earlier-shown ones need them.
    for (const Track& track : tracks_) {
        if (track.shownEnd > track.stop &&
            !limitTrackLength(temp.path(), static_cast<size_t>(track.output),
                              stopSeconds_ - startSeconds_, error))
            return failed(error);
    }
    if (cancelled()) return cancelledResult();
    if (!temp.commit(error)) return failed(error);
    report(1.0);
    return {true, false, {}};
}

}  // namespace

TrimResult trimMovie(const TrimRequest& request, const std::function<void(double)>& progress,
                     const std::atomic<bool>* cancel) {
    TrimResult result = Trimmer(request, progress, cancel).run();
    char span[64];
    std::snprintf(span, sizeof span, " (%.3f s to %.3f s)", request.startSeconds,
                  request.stopSeconds);
    if (result.ok) {
        logLine(kTag, "wrote " + request.outputPath + span);
    } else {
        logLine(kTag, "no trim of " + request.sourcePath + span + ": " + result.message);
    }
    return result;
}

std::string trimmedMovieName(const std::string& name) {
    static constexpr std::string_view kMp4 = ".mp4";
    static constexpr std::string_view kCut = "_cut.mp4";
    if (name.ends_with(kMp4)) {
        std::string out;
        size_t from = 0;
        for (size_t at = name.find(kMp4); at != std::string::npos; at = name.find(kMp4, from)) {
            out.append(name, from, at - from).append(kCut);
            from = at + kMp4.size();
        }
        return out.append(name, from);
    }
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + std::string(kCut);
}

std::string trimmedMoviePath(const std::string& sourcePath) {
    const fs::path path(sourcePath);
    return (path.parent_path() / trimmedMovieName(path.filename().string())).string();
}

}  // namespace trevalo::platform
