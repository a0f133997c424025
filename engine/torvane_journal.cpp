/*
 * Keeps, beside a recording's MP4, a journal of its stream parameters and of where each written
 * packet's bytes lie, and reads such a journal back. The muxing thread calls append while holding
 * the muxer's lock, and append only builds records into pending_. A flushing thread started by
 * start() wakes each second and swaps pending_ for writing_ under that lock. It then makes the
 * MP4's bytes durable and only after that appends the records and syncs the journal. stop() ends
 * the thread; then remove() deletes the journal, or sync_final() flushes what is left so the
 * journal stays for read_journal.
 */
#include "torvane_journal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

#include "torvane_error.h"
#include "torvane_log.h"

namespace torvane {
namespace {

constexpr char kMagic[4] = {'T', 'R', 'V', 'J'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
// Records held between two flushes: at about 47 bytes a record, minutes of
// a 60 frames/s recording, so only a disk that stalls that long loses the
// journal's tail.
constexpr size_t kPendingCapacity = 1 << 20;
constexpr auto kFlushInterval = std::chrono::seconds(1);
// read_journal takes a record length above this (64 KiB) as damage and stops there.
constexpr uint32_t kLongestRecord = 1 << 16;

// CRC-32 with an all-ones start and a final inversion, stored after each payload and checked again
// by read_journal.
uint32_t crc_of(const uint8_t* data, size_t size) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

// Little-endian, lowest byte first, whatever the host's byte order; get_u32 and get_u64 undo it.
void put_u32(uint8_t* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u64(uint8_t* to, uint64_t v) {
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* from) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(from[i]) << (8 * i);
    return v;
}

uint64_t get_u64(const uint8_t* from) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(from[i]) << (8 * i);
    return v;
}

// Appends one record around a payload that is built in place, without
// allocating: `fill` writes exactly `size` bytes. Returns false when the
// buffer has no room left.
template <class Fill>
bool put_record(std::vector<uint8_t>& to, size_t size, Fill fill) {
    // The capacity check means resize never reallocates, so the buffers reserved in the
    // constructor are all that append uses; on false the buffer is left unchanged. The 8 extra
    // bytes are the length in front and the CRC behind.
    if (to.size() + size + 8 > to.capacity()) return false;
    const size_t at = to.size();
    to.resize(at + size + 8);
    uint8_t* p = to.data() + at;
    put_u32(p, static_cast<uint32_t>(size));
    fill(p + 4);
    put_u32(p + 4 + size, crc_of(p + 4, size));
    return true;
}

// Loops over short writes and retries EINTR; a write of 0 bytes or any other error returns false,
// with errno from the failing call.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads little-endian fields one after another from a payload.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    bool has(size_t n) {
        // ok is sticky: after one short read, every later field reads 0 and ok stays false, so a
        // caller checks it once after all fields.
        ok = ok && static_cast<size_t>(end - p) >= n;
        return ok;
    }
    uint8_t u8() { return has(1) ? *p++ : 0; }
    int32_t i32() {
        if (!has(4)) return 0;
        const uint32_t v = get_u32(p);
        p += 4;
        return static_cast<int32_t>(v);
    }
    int64_t i64() {
        if (!has(8)) return 0;
        const uint64_t v = get_u64(p);
        p += 8;
        return static_cast<int64_t>(v);
    }
};

std::atomic<bool> g_enabled{true};

}  // namespace

void set_journal_enabled(bool on) {
    g_enabled.store(on);
}

bool journal_enabled() {
    return g_enabled.load();
}

// Example: "/a/b/rec.mp4" gives "/a/b/.rec.mp4.journal", and "rec.mp4" gives ".rec.mp4.journal" in
// the working folder.
std::string journal_path_for(const std::string& mp4_path) {
    const size_t slash = mp4_path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : mp4_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? mp4_path : mp4_path.substr(slash + 1);
    return dir + "." + name + ".journal";
}

std::unique_ptr<Journal> Journal::create(const char* mp4_path) {
    const std::string path = journal_path_for(mp4_path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_last_error("cannot write the journal %s: %s", path.c_str(), system_error_text(errno));
        return nullptr;
    }
    // The MP4 must already exist; this second descriptor serves only fdatasync of the recording's
    // bytes.
    const int data_fd = ::open(mp4_path, O_RDONLY | O_CLOEXEC);
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    put_u32(header + 4, kVersion);
    // torvane_recover tests this exclusive lock to leave a live recording alone. On any failure
    // the half-made journal is unlinked, so no headerless file stays behind.
    if (data_fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !write_all(fd, header, sizeof header)) {
        set_last_error("cannot prepare the journal %s: %s", path.c_str(), system_error_text(errno));
        if (data_fd >= 0) ::close(data_fd);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<Journal>(new Journal(fd, data_fd, path));
}

Journal::Journal(int fd, int data_fd, std::string path)
    : fd_(fd), data_fd_(data_fd), path_(std::move(path)) {
    // Each buffer gets the full capacity now, and swap exchanges them whole, so neither append nor
    // sync_once allocates afterwards.
    pending_.reserve(kPendingCapacity);
    writing_.reserve(kPendingCapacity);
}

Journal::~Journal() {
    stop();
    ::close(data_fd_);
    ::close(fd_);  // ends the lock
}

void Journal::start(AVFormatContext* mux, std::mutex* mux_lock) {
    mux_ = mux;
    mux_lock_ = mux_lock;
    // mux_ and mux_lock_ are set before the thread exists, so run never sees them null.
    thread_ = std::thread([this] { run(); });
}

void Journal::put_streams() {
    for (unsigned i = 0; i < mux_->nb_streams; ++i) {
        const AVStream* st = mux_->streams[i];
        const AVCodecParameters* par = st->codecpar;
        const size_t extra = par->extradata_size > 0 ? static_cast<size_t>(par->extradata_size) : 0;
        // Payload: type and index bytes, nine i32 fields, the i64 bit rate, the extradata length,
        // then the extradata. That is 50 bytes plus the extradata, e.g. 80 for 30 bytes of
        // parameter sets.
        const size_t size = 1 + 1 + 4 * 9 + 8 + 4 + extra;
        put_record(pending_, size, [&](uint8_t* p) {
            *p++ = 'S';
            *p++ = static_cast<uint8_t>(st->index);
            const int32_t fields[] = {
                par->codec_type, par->codec_id, st->time_base.num, st->time_base.den,
                par->width,      par->height,   par->sample_rate,  par->ch_layout.nb_channels,
                par->frame_size};
            for (const int32_t f : fields) {
                put_u32(p, static_cast<uint32_t>(f));
                p += 4;
            }
            put_u64(p, static_cast<uint64_t>(par->bit_rate));
            p += 8;
            put_u32(p, static_cast<uint32_t>(extra));
            p += 4;
            if (extra > 0) std::memcpy(p, par->extradata, extra);
        });
    }
}

void Journal::append(const AVPacket* pkt, int64_t offset, int64_t size) {
    if (overflowed_) return;
    // Stream records come before the first packet record. By the first packet the streams'
    // parameters, such as the video extradata, have been filled in.
    if (!streams_put_) {
        put_streams();
        streams_put_ = true;
    }
    // 39 payload bytes (47 with length and CRC). The key flag sits at payload offset 2, the file
    // offset at 3, the size at 11, then pts, dts and duration at 15, 23 and 31.
    const bool put = put_record(pending_, 1 + 1 + 1 + 8 + 4 + 8 * 3, [&](uint8_t* p) {
        *p++ = 'P';
        *p++ = static_cast<uint8_t>(pkt->stream_index);
        *p++ = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        put_u64(p, static_cast<uint64_t>(offset));
        put_u32(p + 8, static_cast<uint32_t>(size));
        put_u64(p + 12, static_cast<uint64_t>(pkt->pts));
        put_u64(p + 20, static_cast<uint64_t>(pkt->dts));
        put_u64(p + 28, static_cast<uint64_t>(pkt->duration));
    });
    // Once one record does not fit, none is added later, so the journal stays a gap-free prefix of
    // the recording.
    if (!put) {
        overflowed_ = true;
        torvane_log("The journal could not keep up with the recording; it ends here");
    }
}

void Journal::sync_now() {
    sync_once();
}

void Journal::sync_once() {
    // sync_lock_ keeps sync_now and the flushing thread from writing at the same time. mux_lock_
    // is taken inside it, so a caller already holding mux_lock_ must not get here.
    std::lock_guard sync(sync_lock_);
    {
        std::lock_guard lock(*mux_lock_);
        // Flushing the muxer's buffer under its lock puts the bytes of every packet noted in
        // pending_ into the MP4 before the swap hands those records over.
        if (mux_ && mux_->pb) avio_flush(mux_->pb);
        pending_.swap(writing_);
    }
    // The packets' bytes reach the disk before the records that point to them.
    if (writing_.empty()) return;
    // Short-circuit order: the MP4 is synced first, the records are written only if that worked,
    // and the journal is synced last.
    const bool ok = ::fdatasync(data_fd_) == 0 &&
                    write_all(fd_, writing_.data(), writing_.size()) && ::fdatasync(fd_) == 0;
    writing_.clear();
    if (ok) return;
    // A write that returned 0 can leave errno at 0; EIO is taken then, so error() never reads 0
    // after a failure.
    const int err = errno ? errno : EIO;
    int none = 0;
    // Only the first failure is stored and logged; later ones leave it as it is.
    if (error_.compare_exchange_strong(none, err)) {
        char line[160];
        std::snprintf(line, sizeof line, "The journal could not be written: %s",
                      system_error_text(err));
        torvane_log(line);
    }
}

void Journal::run() {
    pthread_setname_np(pthread_self(), "journal");
    std::unique_lock lock(wake_lock_);
    while (!stopping_) {
        // wait_for returns true only when stopping_ is set, and otherwise after each second. The
        // lock is released during sync_once, so stop() can set the flag meanwhile.
        if (wake_.wait_for(lock, kFlushInterval, [this] { return stopping_; })) break;
        lock.unlock();
        sync_once();
        lock.lock();
    }
}

void Journal::stop() {
    // Without a started thread, or on a second call, nothing happens; the destructor relies on
    // this.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(wake_lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Journal::remove() {
    ::unlink(path_.c_str());
}

void Journal::sync_final() {
    // Only after start(); before it, mux_lock_ is null and nothing was recorded.
    if (mux_lock_) sync_once();
}

bool read_journal(int fd, JournalContents* out, std::string* why) {
    std::vector<uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = std::string("the journal cannot be read: ") + system_error_text(errno);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("the journal cannot be read: ") + system_error_text(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // A file that shrinks during the read ends at the first 0-byte read and is cut to what was
    // read.
    bytes.resize(got);
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0 ||
        get_u32(bytes.data() + 4) != kVersion) {
        *why = "the journal is damaged or of another version";
        return false;
    }
    size_t at = kHeaderSize;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) break;
        const uint32_t size = get_u32(bytes.data() + at);
        // Stops at a zero length, a length above kLongestRecord, or a record whose payload and CRC
        // do not fit in what is left; e.g. 20 bytes left with size 39 stops here.
        if (size == 0 || size > kLongestRecord || bytes.size() - at - 4 < size + 4ull) break;
        const uint8_t* payload = bytes.data() + at + 4;
        if (crc_of(payload, size) != get_u32(payload + size)) break;
        Cursor c{payload, payload + size};
        const uint8_t type = c.u8();
        if (type == 'S') {
            JournalStream s;
            s.index = c.u8();
            s.codec_type = c.i32();
            s.codec_id = c.i32();
            s.tb_num = c.i32();
            s.tb_den = c.i32();
            s.width = c.i32();
            s.height = c.i32();
            s.sample_rate = c.i32();
            s.channels = c.i32();
            s.frame_size = c.i32();
            s.bit_rate = c.i64();
            const int32_t extra = c.i32();
            // extra is checked against the rest of the payload before the copy, so the extradata
            // never reads past its record.
            if (!c.ok || extra < 0 || !c.has(static_cast<size_t>(extra))) break;
            s.extradata.assign(c.p, c.p + extra);
            out->streams.push_back(std::move(s));
        } else if (type == 'P') {
            JournalPacket p;
            p.stream = c.u8();
            p.key = c.u8() != 0;
            p.offset = c.i64();
            p.size = c.i32();
            p.pts = c.i64();
            p.dts = c.i64();
            p.duration = c.i64();
            if (!c.ok) break;
            out->packets.push_back(p);
        }
        // A record of another type is skipped unread, but its length still moves on to the next
        // record.
        at += 4 + size + 4;
    }
    // True whenever the loop stopped before the last byte, for any of the reasons above.
    out->torn = at < bytes.size();
    return true;
}

}  // namespace torvane
