/*
 * Rebuilds an MP4 whose recording died before its trailer, using the journal kept beside it.
 * torvane_recover first settles the cases that need no rebuild: no journal, a journal still locked
 * by a live recording, a missing MP4, an MP4 libavformat opens with its index, or a journal with
 * no stream or no packet. Otherwise rebuild copies each journaled packet from the old file into a
 * new hidden MP4 beside it. That file is synced and renamed over the original before the journal
 * is unlinked. torvane_recover_folder does this for every hidden journal in a folder, in name
 * order.
 */
#include "torvane_recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "torvane_error.h"
#include "torvane_ffmpeg.h"
#include "torvane_journal.h"
#include "torvane_log.h"

namespace torvane {
namespace {

// Closes its descriptor when it leaves scope, so every early return releases the journal's lock;
// copying is deleted so no descriptor is closed twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputCloser>;

void text(char* to, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes at most TORVANE_RECOVER_TEXT_MAX characters and a terminating zero, so to must hold
// TORVANE_RECOVER_TEXT_MAX + 1 bytes; longer text is cut.
void text(char* to, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(to, TORVANE_RECOVER_TEXT_MAX + 1, format, args);
    va_end(args);
}

std::string av_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return buf;
}

// Every outcome is logged as "recover PATH: MESSAGE"; the status is stored in out and also
// returned.
int32_t finish(TorvaneRecovery* out, int32_t status) {
    out->status = status;
    std::string line = std::string("recover ") + out->path + ": " + out->message;
    torvane_log(line.c_str());
    return status;
}

// True when libavformat opens the file with its index.
bool has_index(const char* path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path, nullptr, nullptr) < 0) return false;
    InputContextPtr in(raw);
    // An MP4 that lost its index fails to open or shows no streams; one that opens with streams
    // and stream info counts as complete.
    return in->nb_streams > 0 && avformat_find_stream_info(in.get(), nullptr) >= 0;
}

// The NAL units of Annex B bytes, without their start codes.
std::vector<std::pair<const uint8_t*, size_t>> nal_units(const uint8_t* p, size_t n) {
    std::vector<std::pair<const uint8_t*, size_t>> units;
    size_t i = 0;
    size_t start = SIZE_MAX;
    // Example: 00 00 00 01 67 AA 00 00 01 68 BB gives the units 67 AA and 68 BB. Bytes before the
    // first start code are skipped, and zeros just before a start code are trimmed from the unit
    // before it.
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && p[end - 1] == 0) --end;
                units.emplace_back(p + start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < n) units.emplace_back(p + start, n - start);
    return units;
}

// The avcC record for Annex B parameter sets; the file's video packets are
// already length-prefixed, which the muxer takes as they are with it.
std::vector<uint8_t> avcc_of(const std::vector<uint8_t>& annexb) {
    std::vector<std::pair<const uint8_t*, size_t>> sps;
    std::vector<std::pair<const uint8_t*, size_t>> pps;
    for (const auto& u : nal_units(annexb.data(), annexb.size())) {
        if (u.second == 0) continue;
        // The low five bits are the H.264 NAL type: 7 is a sequence parameter set and 8 a picture
        // parameter set. An SPS needs the three bytes after its header for the profile and level.
        const int type = u.first[0] & 0x1F;
        if (type == 7 && u.second >= 4) sps.push_back(u);
        if (type == 8) pps.push_back(u);
    }
    if (sps.empty() || pps.empty()) return {};
    // avcC layout: version 1, the SPS's profile, compatibility and level bytes, 0xFF for 4-byte
    // NAL lengths, then 0xE0 with the SPS count in the low bits.
    std::vector<uint8_t> out = {1,
                                sps[0].first[1],
                                sps[0].first[2],
                                sps[0].first[3],
                                0xFF,
                                static_cast<uint8_t>(0xE0 | sps.size())};
    // Each set goes behind a big-endian 16-bit length; e.g. a 25-byte SPS is written as 00 19 and
    // then its bytes.
    const auto put = [&out](const std::pair<const uint8_t*, size_t>& u) {
        out.push_back(static_cast<uint8_t>(u.second >> 8));
        out.push_back(static_cast<uint8_t>(u.second));
        out.insert(out.end(), u.first, u.first + u.second);
    };
    for (const auto& u : sps) put(u);
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto& u : pps) put(u);
    return out;
}

// A video packet as stored: NAL units each behind a 4-byte length that
// together fill it exactly.
bool whole_length_prefixed(const uint8_t* p, size_t n) {
    size_t at = 0;
    while (at + 4 <= n) {
        const size_t len = (size_t{p[at]} << 24) | (size_t{p[at + 1]} << 16) |
                           (size_t{p[at + 2]} << 8) | p[at + 3];
        // Example: 00 00 00 06 followed by six bytes, 10 in all, passes. A zero length, a length
        // past the end, or 1 to 3 bytes left over fails.
        if (len == 0 || len > n - at - 4) return false;
        at += 4 + len;
    }
    return at == n;
}

bool pread_all(int fd, uint8_t* to, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A 0-byte read means the file ended before size bytes were read, and it fails like an
        // error.
        if (n <= 0) return false;
        to += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

std::string describe(const std::vector<JournalStream>& streams) {
    std::string s;
    for (const JournalStream& st : streams) {
        char one[96];
        if (st.codec_type == AVMEDIA_TYPE_VIDEO) {
            std::snprintf(one, sizeof one, "%s %dx%d",
                          st.codec_id == AV_CODEC_ID_H264 ? "H.264" : "video", st.width, st.height);
        } else {
            std::snprintf(one, sizeof one, "%s %d Hz %d ch",
                          st.codec_id == AV_CODEC_ID_AAC ? "AAC" : "audio", st.sample_rate,
                          st.channels);
        }
        if (!s.empty()) s += ", ";
        s += one;
    }
    return s;
}

// Copies the journal's packets from `data` into a new MP4 at `tmp`. Returns
// "" or why it failed; fills the counts and the duration.
std::string rebuild(const JournalContents& j, int data_fd, const char* tmp, TorvaneRecovery* out) {
    struct stat st {};
    if (::fstat(data_fd, &st) != 0)
        return std::string("cannot read it: ") + system_error_text(errno);
    const int64_t file_size = st.st_size;

    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", tmp); rc < 0 || !raw) {
        return "no MP4 muxer: " + av_text(rc);
    }
    OutputContextPtr mux(raw);
    // Journal stream indexes are single bytes, so 256 entries cover them all. -1 marks an index
    // with no stream record, and its packets count as lost.
    std::vector<int> map(256, -1);
    std::vector<AVRational> tb(256, AVRational{0, 1});
    for (const JournalStream& js : j.streams) {
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s) return "out of memory";
        AVCodecParameters* par = s->codecpar;
        par->codec_type = static_cast<AVMediaType>(js.codec_type);
        par->codec_id = static_cast<AVCodecID>(js.codec_id);
        par->bit_rate = js.bit_rate;
        std::vector<uint8_t> extra = js.extradata;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            par->width = js.width;
            par->height = js.height;
            // Annex B parameter sets from the journal are turned into an avcC record; extradata
            // that already starts with 1 is kept as it is.
            if (par->codec_id == AV_CODEC_ID_H264 && !extra.empty() && extra[0] != 1) {
                extra = avcc_of(extra);
                if (extra.empty()) return "the journal holds no H.264 parameter sets";
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            par->sample_rate = js.sample_rate;
            par->frame_size = js.frame_size;
            av_channel_layout_default(&par->ch_layout, js.channels);
        }
        if (!extra.empty()) {
            par->extradata =
                static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return "out of memory";
            std::memcpy(par->extradata, extra.data(), extra.size());
            par->extradata_size = static_cast<int>(extra.size());
        }
        // The journal's time base goes on the new stream and into tb; packets are rescaled from tb
        // to whatever time base the stream holds once the header is written.
        s->time_base = {js.tb_num, js.tb_den};
        map[static_cast<size_t>(js.index)] = s->index;
        tb[static_cast<size_t>(js.index)] = {js.tb_num, js.tb_den};
    }
    if (const int rc = avio_open(&raw->pb, tmp, AVIO_FLAG_WRITE); rc < 0) {
        return "cannot write " + std::string(tmp) + ": " + av_text(rc);
    }
    if (const int rc = avformat_write_header(raw, nullptr); rc < 0) {
        return "the MP4 header could not be written: " + av_text(rc);
    }

    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return "out of memory";
    std::vector<uint8_t> bytes;
    int64_t start = INT64_MAX;
    int64_t end = INT64_MIN;
    out->packets = 0;
    out->packets_lost = 0;
    for (const JournalPacket& p : j.packets) {
        const int to = map[static_cast<size_t>(p.stream)];
        // A packet counts only when all its bytes lie inside the file; e.g. offset 9000 with size
        // 2000 in a 10000-byte file is lost.
        const bool on_disk = p.size > 0 && p.offset >= 0 && p.offset + p.size <= file_size;
        if (to < 0 || !on_disk) {
            ++out->packets_lost;
            continue;
        }
        bytes.resize(static_cast<size_t>(p.size) + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!pread_all(data_fd, bytes.data(), static_cast<size_t>(p.size), p.offset)) {
            return std::string("cannot read it: ") + system_error_text(errno);
        }
        const AVStream* s = raw->streams[to];
        // An H.264 packet that is not made entirely of length-prefixed NAL units is counted lost
        // rather than written.
        if (s->codecpar->codec_id == AV_CODEC_ID_H264 &&
            !whole_length_prefixed(bytes.data(), static_cast<size_t>(p.size))) {
            ++out->packets_lost;
            continue;
        }
        // pkt only points into bytes, which is reused for every packet; unref clears what the
        // previous packet left.
        av_packet_unref(pkt.get());
        pkt->data = bytes.data();
        pkt->size = p.size;
        pkt->stream_index = to;
        pkt->flags = p.key ? AV_PKT_FLAG_KEY : 0;
        pkt->pts = p.pts;
        pkt->dts = p.dts;
        pkt->duration = p.duration;
        const AVRational from = tb[static_cast<size_t>(p.stream)];
        av_packet_rescale_ts(pkt.get(), from, s->time_base);
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Duration covers the video only, in AV_TIME_BASE units; e.g. pts 0 up to a last pts
            // of 299 with duration 1 at 1/30 gives 10 s.
            start = std::min(start, av_rescale_q(p.pts, from, AV_TIME_BASE_Q));
            end = std::max(end, av_rescale_q(p.pts + p.duration, from, AV_TIME_BASE_Q));
        }
        if (const int rc = av_write_frame(raw, pkt.get()); rc < 0) {
            return "a packet could not be written: " + av_text(rc);
        }
        ++out->packets;
    }
    pkt->data = nullptr;
    pkt->size = 0;
    // A rebuild that wrote no packet fails before the trailer, so the original is never replaced
    // by it.
    if (out->packets == 0) return "no packet of the journal is wholly in the file";
    if (const int rc = av_write_trailer(raw); rc < 0) {
        return "the MP4 index could not be written: " + av_text(rc);
    }
    avio_flush(raw->pb);
    if (raw->pb->error < 0) return "the new file could not be written: " + av_text(raw->pb->error);
    // end > start also covers the case with no video packet, where both still hold their initial
    // extremes.
    out->duration = end > start ? static_cast<double>(end - start) / AV_TIME_BASE : 0.0;
    return "";
}

bool sync_file(const char* path) {
    // Opened again only to push the new file's data to disk before it is renamed over the
    // original.
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::fdatasync(fd.get()) == 0;
}

}  // namespace
}  // namespace torvane

extern "C" int32_t torvane_recover(const char* mp4_path, TorvaneRecovery* out) {
    using namespace torvane;
    // Without out there is nowhere to put a message, so nothing is logged.
    if (!out) return TORVANE_RECOVER_FAILED;
    *out = TorvaneRecovery{};
    if (!mp4_path) {
        text(out->message, "no file was given");
        return finish(out, TORVANE_RECOVER_FAILED);
    }
    text(out->path, "%s", mp4_path);
    try {
        const std::string journal = journal_path_for(mp4_path);
        Fd jfd(::open(journal.c_str(), O_RDWR | O_CLOEXEC));
        if (jfd.get() < 0) {
            if (errno == ENOENT) {
                text(out->message, "no journal beside it: nothing to recover");
                return finish(out, TORVANE_RECOVER_NO_JOURNAL);
            }
            text(out->message, "cannot open its journal %s: %s", journal.c_str(),
                 system_error_text(errno));
            return finish(out, TORVANE_RECOVER_FAILED);
        }
        // A recording holds this lock until its journal is closed, so a failed non-blocking lock
        // means it is still running. The lock taken here is kept until jfd closes on return.
        if (::flock(jfd.get(), LOCK_EX | LOCK_NB) != 0) {
            text(out->message, "a running recording is writing it: left alone");
            return finish(out, TORVANE_RECOVER_LIVE);
        }
        // Only a file that surely does not exist discards the journal; any other access error goes
        // on to the checks below.
        if (::access(mp4_path, F_OK) != 0 && errno == ENOENT) {
            ::unlink(journal.c_str());
            text(out->message, "the file is gone: its journal is removed");
            return finish(out, TORVANE_RECOVER_DISCARDED);
        }
        // An MP4 that already opens with its index needs nothing more; only the leftover journal
        // is removed.
        if (has_index(mp4_path)) {
            ::unlink(journal.c_str());
            text(out->message, "already complete: nothing to recover");
            return finish(out, TORVANE_RECOVER_COMPLETE);
        }
        JournalContents contents;
        std::string why;
        struct stat jst {};
        // Killed between the journal's creation and its header: no packet.
        const bool headless = ::fstat(jfd.get(), &jst) == 0 && jst.st_size < 8;
        if (!headless && !read_journal(jfd.get(), &contents, &why)) {
            text(out->message, "%s", why.c_str());
            return finish(out, TORVANE_RECOVER_FAILED);
        }
        text(out->streams, "%s", describe(contents.streams).c_str());
        if (contents.streams.empty() || contents.packets.empty()) {
            // No player and no rebuild can use a file without one saved
            // packet; kept, it would stay a broken entry for good.
            ::unlink(mp4_path);
            ::unlink(journal.c_str());
            text(out->message,
                 "the recording ended before its first second was saved: nothing to recover, the "
                 "empty file is removed");
            return finish(out, TORVANE_RECOVER_DISCARDED);
        }
        Fd data(::open(mp4_path, O_RDONLY | O_CLOEXEC));
        if (data.get() < 0) {
            text(out->message, "cannot read it: %s", system_error_text(errno));
            return finish(out, TORVANE_RECOVER_FAILED);
        }
        // Example: "/d/.rec.mp4.journal" becomes "/d/.rec.mp4.recovering", hidden beside the
        // original.
        const std::string tmp =
            journal.substr(0, journal.size() - std::strlen(".journal")) + ".recovering";
        // Rebuild, sync, then rename, each only if the step before it worked, so the original is
        // replaced only by a fully written and synced file.
        why = rebuild(contents, data.get(), tmp.c_str(), out);
        if (why.empty() && !sync_file(tmp.c_str())) {
            why = std::string("the new file could not be saved: ") + system_error_text(errno);
        }
        if (why.empty() && ::rename(tmp.c_str(), mp4_path) != 0) {
            why = std::string("the new file could not replace it: ") + system_error_text(errno);
        }
        // On failure the temporary file is removed, and the original and its journal stay for a
        // later try.
        if (!why.empty()) {
            ::unlink(tmp.c_str());
            text(out->message, "%s", why.c_str());
            return finish(out, TORVANE_RECOVER_FAILED);
        }
        ::unlink(journal.c_str());
        // The journal was unlinked only after the rename, so a crash before that point leaves the
        // journal for another recovery.
        text(out->message, "recovered %.1f s (%s), %d packets%s", out->duration, out->streams,
             out->packets, contents.torn ? ", the journal's last record was cut" : "");
        return finish(out, TORVANE_RECOVERED);
    } catch (const std::exception& ex) {
        text(out->message, "%s", ex.what());
        return finish(out, TORVANE_RECOVER_FAILED);
    }
}

extern "C" int32_t torvane_recover_pending(const char* mp4_path) {
    if (!mp4_path) return 0;
    try {
        // 1 whenever the journal exists, including one a running recording still holds.
        return ::access(torvane::journal_path_for(mp4_path).c_str(), F_OK) == 0 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

extern "C" int32_t torvane_recover_folder(const char* dir, TorvaneRecoveryReport report,
                                          void* user) {
    using namespace torvane;
    if (!dir) return -1;
    std::vector<std::string> files;
    try {
        std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir), ::closedir);
        if (!d) return -1;
        const std::string suffix = ".mp4.journal";
        while (const dirent* ent = ::readdir(d.get())) {
            const std::string name = ent->d_name;
            // Only names of the form ".NAME.mp4.journal" with a non-empty NAME are taken:
            // ".mp4.journal" (12 characters) is skipped, and ".x.mp4.journal" gives "DIR/x.mp4".
            if (name.size() <= suffix.size() + 1 || name[0] != '.' ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            files.push_back(std::string(dir) + "/" +
                            name.substr(1, name.size() - 1 - std::string(".journal").size()));
        }
    } catch (const std::exception&) {
        return -1;
    }
    // Sorted so that files are recovered and reported in name order.
    std::sort(files.begin(), files.end());
    int32_t failed = 0;
    for (const std::string& f : files) {
        TorvaneRecovery result;
        // Only FAILED outcomes are counted, not LIVE or DISCARDED; report still sees every result,
        // and an unreadable folder returns -1 above.
        if (torvane_recover(f.c_str(), &result) == TORVANE_RECOVER_FAILED) ++failed;
        if (report) report(&result, user);
    }
    return failed;
}
