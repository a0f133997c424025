// The journal of a local MP4 recording: a hidden file beside the MP4
// (".NAME.mp4.journal") with each stream's parameters and, for every packet
// written, where its bytes lie in the MP4. The MP4's bytes and the journal
// reach the disk together about once a second, so an MP4 without its index
// (the process died) can be rebuilt. Internal to engine/.
//
// Format: the 8 bytes "TRVJ" + version (u32 LE), then records of
// [u32 LE payload length][payload][u32 LE CRC-32 of the payload]. The first
// payload byte is the type: 'S' stream, 'P' packet. A record cut short or
// with a wrong CRC ends the journal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace torvane {

// ".NAME.mp4.journal" in the folder of `mp4_path`. Any thread.
std::string journal_path_for(const std::string& mp4_path);

// Whether recordings that start later keep a journal (on unless turned off);
// for measuring its cost. Any thread.
void set_journal_enabled(bool on);
bool journal_enabled();

class Journal {
  public:
    // Creates and locks (flock) the journal of `mp4_path` and writes its
    // header; nullptr with the last error set when it cannot. The caller
    // owns the journal. Init's thread.
    static std::unique_ptr<Journal> create(const char* mp4_path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Starts the thread that flushes `mux` (its pb) and the journal about
    // once a second; every access to mux's pb holds `mux_lock`. Init's thread.
    void start(AVFormatContext* mux, std::mutex* mux_lock);

    // Notes a packet written at `offset` with `size` bytes in the file. The
    // caller holds mux_lock. Allocates nothing.
    void append(const AVPacket* pkt, int64_t offset, int64_t size);

    // Flushes now what the flushing thread would flush at its next turn.
    // Any thread but one holding mux_lock; after start().
    void sync_now();

    // Ends the flushing thread. Release.
    void stop();

    // The file was finished: deletes the journal. Release, after stop().
    void remove();

    // The file could not be finished: flushes mux's bytes and what the
    // journal still holds, and keeps it for recovery. Release, after stop().
    void sync_final();

    // The errno of the first write of the journal or of its flush of the
    // MP4 that failed; 0 while none did. Any thread.
    int error() const { return error_.load(); }

  private:
    Journal(int fd, int data_fd, std::string path);
    void run();
    void sync_once();
    void put_streams();

    const int fd_;       // the journal, locked for the recording's life
    const int data_fd_;  // the MP4 opened again, for fdatasync
    const std::string path_;
    AVFormatContext* mux_ = nullptr;  // set by start
    std::mutex* mux_lock_ = nullptr;  // set by start

    // Guarded by *mux_lock_: records not yet handed to the flusher.
    std::vector<uint8_t> pending_;
    bool streams_put_ = false;
    bool overflowed_ = false;
    // Guarded by sync_lock_: records being written out.
    std::mutex sync_lock_;
    std::vector<uint8_t> writing_;

    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool stopping_ = false;      // guarded by wake_lock_
    std::thread thread_;         // init, release
    std::atomic<int> error_{0};  // the first failed write's errno; logged once
};

// What a journal holds, as read back.
struct JournalStream {
    int index = 0;
    int codec_type = 0;
    int codec_id = 0;
    int tb_num = 0;
    int tb_den = 0;
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
    int frame_size = 0;
    int64_t bit_rate = 0;
    std::vector<uint8_t> extradata;
};

struct JournalPacket {
    int stream = 0;
    bool key = false;
    int64_t offset = 0;
    int32_t size = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
};

struct JournalContents {
    std::vector<JournalStream> streams;
    std::vector<JournalPacket> packets;
    bool torn = false;  // the last record was cut short or damaged
};

// Reads the journal in `fd` from its start. Returns false with `why` when it
// is no journal. Any thread.
bool read_journal(int fd, JournalContents* out, std::string* why);

}  // namespace torvane
