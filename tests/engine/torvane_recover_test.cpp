#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "EngineFixture.h"
#include "MediaProbe.h"
#include "SyntheticMedia.h"
#include "TorvaneEngine.h"
#include "torvane.h"
#include "torvane_journal.h"
#include "torvane_recover.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 20;
constexpr int kKeyInterval = 20;

std::string journalOf(const fs::path& mp4) {
    return (mp4.parent_path() / ("." + mp4.filename().string() + ".journal")).string();
}

torvane::JournalContents readJournalFile(const std::string& path) {
    torvane::JournalContents contents;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    std::string why;
    EXPECT_TRUE(torvane::read_journal(fd, &contents, &why)) << why;
    ::close(fd);
    return contents;
}

// A recording through the engine, stopped at any point the test chooses as
// a crash would stop it.
class Recover : public EngineTest {
  protected:
    void TearDown() override {
        torvane_release();
        EngineTest::TearDown();
    }

    // Starts a recording at `path` and pushes `units` video units (50 ms
    // apart from 1000 ms on) with sound ahead of them, then flushes the
    // journal. The engine stays open.
    void record(const fs::path& path, int units) {
        ASSERT_EQ(torvane_init(kWidth, kHeight, 2048000, kFps, kAudioBitrate, kSampleRate,
                               kChannels, nullptr, path.c_str()),
                  TORVANE_OK);
        synth::H264Source source(kWidth, kHeight, kFps, 800000, kKeyInterval);
        std::vector<uint8_t> unit;
        int64_t audioFrames = 0;
        for (int i = 0; i < units; ++i) {
            ASSERT_TRUE(source.next(unit));
            ASSERT_EQ(torvane_push_video(unit.data(), static_cast<int32_t>(unit.size()),
                                         static_cast<uint32_t>(1000 + 50 * i)),
                      0);
            while (audioFrames * 1000 / kSampleRate < 50 * i + 500) {
                const auto pcm = synth::sineStereo(440.0, kSampleRate, kPcmBlock / 4, audioFrames);
                std::vector<uint8_t> bytes(kPcmBlock);
                std::memcpy(bytes.data(), pcm.data(), bytes.size());
                ASSERT_EQ(torvane_push_audio_at(bytes.data(), kPcmBlock,
                                                1000 + audioFrames * 1000 / kSampleRate),
                          0);
                audioFrames += kPcmBlock / 4;
            }
        }
        ASSERT_NE(torvane::current_engine()->journal, nullptr);
        torvane::current_engine()->journal->sync_now();
    }
};

// Every packet the journal names lies in the finished file at the offset
// and with the size, time and key flag the journal gives; a finished
// recording leaves no journal.
TEST_F(Recover, JournalNamesWhereEveryPacketLies) {
    const fs::path mp4 = file("rec.mp4");
    record(mp4, 60);
    const torvane::JournalContents journal = readJournalFile(journalOf(mp4));
    torvane_release();
    EXPECT_FALSE(fs::exists(journalOf(mp4)));

    ASSERT_EQ(journal.streams.size(), 2u);
    EXPECT_EQ(journal.streams[0].codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(journal.streams[1].codec_id, AV_CODEC_ID_H264);
    EXPECT_FALSE(journal.streams[1].extradata.empty());
    EXPECT_FALSE(journal.torn);

    AVFormatContext* in = nullptr;
    ASSERT_EQ(avformat_open_input(&in, mp4.c_str(), nullptr, nullptr), 0);
    // Each stream's packets in file order with their bytes.
    struct Stored {
        int64_t pos;
        bool key;
        std::vector<uint8_t> bytes;
    };
    std::map<int, std::vector<Stored>> stored;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        stored[pkt->stream_index].push_back(
            {pkt->pos, (pkt->flags & AV_PKT_FLAG_KEY) != 0,
             std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);

    std::ifstream bytes(mp4, std::ios::binary);
    std::map<int, size_t> next;
    int video = 0;
    for (const torvane::JournalPacket& p : journal.packets) {
        SCOPED_TRACE(testing::Message() << "stream " << p.stream << " pts " << p.pts);
        const size_t k = next[p.stream]++;
        ASSERT_LT(k, stored[p.stream].size());
        const Stored& s = stored[p.stream][k];
        EXPECT_EQ(s.pos, p.offset);
        EXPECT_EQ(s.key, p.key);
        std::vector<uint8_t> atOffset(static_cast<size_t>(p.size));
        bytes.seekg(p.offset);
        bytes.read(reinterpret_cast<char*>(atOffset.data()), p.size);
        EXPECT_EQ(atOffset, s.bytes);
        video += p.stream == 1;
    }
    // 60 units give 59 packets, all written before the flush.
    EXPECT_EQ(video, 59);
}

// A recording stopped at an instant as a crash stops it: the MP4 without
// its index and the journal as they lay on disk, also with the journal's
// last record or the file's last bytes cut off.
TEST_F(Recover, InterruptedRecordingIsRebuilt) {
    struct Case {
        const char* name;
        int journalCut;  // bytes cut from the journal's end
        int fileCut;     // bytes cut from the MP4's end
        bool allVideo;   // every video packet of the journal comes back
    };
    const Case cases[] = {
        {"as left", 0, 0, true},
        {"torn journal", 20, 0, false},
        {"file cut short", 0, 3000, false},
    };
    const fs::path live = file("live.mp4");
    record(live, 80);
    for (const Case& c : cases) {
        const fs::path mp4 = file(std::string(c.name) + ".mp4");
        fs::copy_file(live, mp4);
        fs::copy_file(journalOf(live), journalOf(mp4));
        fs::resize_file(mp4, fs::file_size(mp4) - static_cast<uintmax_t>(c.fileCut));
        fs::resize_file(journalOf(mp4),
                        fs::file_size(journalOf(mp4)) - static_cast<uintmax_t>(c.journalCut));
    }
    torvane_release();
    // The finished recording: the rebuilt ones start their tracks as it does.
    const ProbedFile finished = probeFile(live.string());
    ASSERT_EQ(finished.error, "");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mp4 = file(std::string(c.name) + ".mp4");
        ASSERT_NE(probeFile(mp4.string()).error, "");
        const torvane::JournalContents journal = readJournalFile(journalOf(mp4));
        EXPECT_EQ(journal.torn, c.journalCut > 0);

        TorvaneRecovery r;
        ASSERT_EQ(torvane_recover(mp4.c_str(), &r), TORVANE_RECOVERED) << r.message;
        EXPECT_FALSE(fs::exists(journalOf(mp4)));
        EXPECT_STREQ(r.streams, "AAC 32000 Hz 2 ch, H.264 320x240");

        const ProbedFile f = probeFile(mp4.string());
        ASSERT_EQ(f.error, "");
        ASSERT_EQ(f.streamOf("h264"), 1);
        ASSERT_EQ(f.streamOf("aac"), 0);
        EXPECT_EQ(f.decodeErrors, 0);
        const auto video = f.packetsOf(1);
        EXPECT_EQ(static_cast<size_t>(f.decodedVideoFrames), video.size());
        int journalVideo = 0;
        for (const auto& p : journal.packets) journalVideo += p.stream == 1;
        if (c.allVideo) {
            EXPECT_EQ(video.size(), 79u);
            EXPECT_EQ(r.packets_lost, 0);
        } else {
            EXPECT_GE(video.size(), static_cast<size_t>(journalVideo) - 3);
        }
        EXPECT_EQ(r.packets + r.packets_lost, static_cast<int>(journal.packets.size()));
        // 50 ms a packet from 1000 ms on.
        EXPECT_NEAR(r.duration, 0.05 * static_cast<double>(video.size()), 0.06);
        EXPECT_EQ(video.front().pts, finished.packetsOf(1).front().pts);
        ASSERT_GT(f.packetsOf(0).size(), 40u);
        EXPECT_EQ(f.packetsOf(0).front().pts, finished.packetsOf(0).front().pts);
        EXPECT_DOUBLE_EQ(f.audioStart, finished.audioStart);
        EXPECT_EQ(f.pictures.front().first, finished.pictures.front().first);
    }
}

// Files that need nothing, or must not be touched, are left as they are.
TEST_F(Recover, LeavesAloneWhatNeedsNoRecovery) {
    const fs::path finished = file("finished.mp4");
    record(finished, 30);
    torvane_release();
    const auto finishedSize = fs::file_size(finished);

    TorvaneRecovery r;
    EXPECT_EQ(torvane_recover(finished.c_str(), &r), TORVANE_RECOVER_NO_JOURNAL);
    EXPECT_STREQ(r.message, "no journal beside it: nothing to recover");

    // A journal left beside a finished file (the process died just after
    // the index was written) is removed.
    std::ofstream(journalOf(finished)) << "stale";
    EXPECT_EQ(torvane_recover(finished.c_str(), &r), TORVANE_RECOVER_COMPLETE) << r.message;
    EXPECT_FALSE(fs::exists(journalOf(finished)));
    EXPECT_EQ(fs::file_size(finished), finishedSize);

    // A recording in progress, also inside a folder scan.
    const fs::path live = file("live.mp4");
    record(live, 30);
    const auto liveSize = fs::file_size(live);
    EXPECT_EQ(torvane_recover(live.c_str(), &r), TORVANE_RECOVER_LIVE) << r.message;
    std::vector<int32_t> reported;
    const auto collect = [](const TorvaneRecovery* result, void* user) {
        static_cast<std::vector<int32_t>*>(user)->push_back(result->status);
    };
    EXPECT_EQ(torvane_recover_folder(file("").c_str(), collect, &reported), 0);
    EXPECT_EQ(reported, std::vector<int32_t>{TORVANE_RECOVER_LIVE});
    EXPECT_TRUE(fs::exists(journalOf(live)));
    EXPECT_EQ(fs::file_size(live), liveSize);
}

// What a run that died before its first save leaves is removed once, with
// the reason, so that no later start meets it again.
TEST_F(Recover, LeftoversWithNothingSavedAreRemoved) {
    const std::string header("TRVJ\x01\x00\x00\x00", 8);
    struct Leftover {
        const char* name;
        std::string journal;  // its bytes
        bool file;            // the MP4 (its header only) is still there
        const char* message;
    };
    const Leftover cases[] = {
        {"header only", header, true, "the recording ended before its first second was saved"},
        {"cut in its header", header.substr(0, 3), true,
         "the recording ended before its first second was saved"},
        {"empty journal", "", true, "the recording ended before its first second was saved"},
        {"file gone", header, false, "the file is gone: its journal is removed"},
    };
    for (const Leftover& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mp4 = file("left.mp4");
        if (c.file) std::ofstream(mp4) << std::string("\0\0\0\040ftypisom", 12);
        std::ofstream(journalOf(mp4)) << c.journal;
        TorvaneRecovery r;
        EXPECT_EQ(torvane_recover(mp4.c_str(), &r), TORVANE_RECOVER_DISCARDED) << r.message;
        EXPECT_NE(std::string(r.message).find(c.message), std::string::npos) << r.message;
        EXPECT_FALSE(fs::exists(mp4));
        EXPECT_FALSE(fs::exists(journalOf(mp4)));
        EXPECT_EQ(torvane_recover_folder(file("").c_str(), nullptr, nullptr), 0);
    }
}

// A process that records in real time and is killed with SIGKILL: what it
// wrote until about a second before comes back, and a folder scan finds it.
TEST_F(Recover, KilledRecorderProcessIsRecovered) {
    const fs::path mp4 = file("killed.mp4");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (torvane_init(kWidth, kHeight, 2048000, kFps, kAudioBitrate, kSampleRate, kChannels,
                         nullptr, mp4.c_str()) != TORVANE_OK) {
            ::_exit(2);
        }
        synth::H264Source source(kWidth, kHeight, kFps, 800000, kKeyInterval);
        std::vector<uint8_t> unit;
        const auto start = std::chrono::steady_clock::now();
        int64_t audioFrames = 0;
        for (int i = 0; i < 20 * 60; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * i));
            if (!source.next(unit)) ::_exit(3);
            torvane_push_video(unit.data(), static_cast<int32_t>(unit.size()),
                               static_cast<uint32_t>(50 * i));
            while (audioFrames * 1000 / kSampleRate < 50 * i) {
                const auto pcm = synth::sineStereo(440.0, kSampleRate, kPcmBlock / 4, audioFrames);
                torvane_push_audio_at(reinterpret_cast<const uint8_t*>(pcm.data()), kPcmBlock,
                                      audioFrames * 1000 / kSampleRate);
                audioFrames += kPcmBlock / 4;
            }
        }
        ::_exit(0);
    }
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const double ran =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended by itself: " << status;

    std::vector<TorvaneRecovery> reported;
    const auto collect = [](const TorvaneRecovery* result, void* user) {
        static_cast<std::vector<TorvaneRecovery>*>(user)->push_back(*result);
    };
    ASSERT_EQ(torvane_recover_folder(file("").c_str(), collect, &reported), 0);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].status, TORVANE_RECOVERED) << reported[0].message;

    const ProbedFile f = probeFile(mp4.string());
    ASSERT_EQ(f.error, "");
    EXPECT_GE(f.streamOf("h264"), 0);
    EXPECT_GE(f.streamOf("aac"), 0);
    EXPECT_EQ(f.decodeErrors, 0);
    EXPECT_EQ(static_cast<size_t>(f.decodedVideoFrames), f.packetsOf(1).size());
    EXPECT_GE(reported[0].duration, ran - 2.0);
    EXPECT_LE(reported[0].duration, ran + 0.5);
}

}  // namespace
}  // namespace trevalo::test
