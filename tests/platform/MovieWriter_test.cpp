/*
 * Exercises MovieWriter, which takes BGRA frames through appendFrame, scales them to the encoded
 * size, encodes H.264 with libx264 behind a bounded queue, and writes an MP4 that grows while
 * frames arrive. While recording, the file is ftyp, an 8-byte free box and an mdat whose size
 * field is 0. finish sets that size, appends moov and runs its completion on another thread. The
 * tests keep to one order: construct, check the status, wait for isReadyForMoreMediaData, append,
 * finish, wait for the completion, then read the file with look or probeVideo. Optional
 * ChangedRows lists let a frame be converted only where its rows changed.
 */
#include "MovieWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ChangedRows.h"
#include "MediaProbe.h"
#include "Mp4Inspect.h"
#include "SyntheticMedia.h"
#include "TestSupport.h"

namespace trevalo::test {
namespace {

using platform::MovieWriter;
using namespace std::chrono_literals;

// There are two pairs of settings: common at 700 kbit/s with a key frame every 10 frames, and best
// at 4096 kbit/s with one every 20. At the fixed 20 frames per second, these intervals are 0.5 s
// and 1 s.
constexpr int kCommonRate = 700000;
constexpr int kCommonGop = 10;
constexpr int kBestRate = 4096000;
constexpr int kBestGop = 20;

// Polls `pred` until it holds or a generous bound passes; returns its last value.
template <class Pred>
bool waitUntil(Pred pred) {
    // The deadline is checked only after a failed poll, and pred is then asked once more. A
    // condition that became true during the last sleep still counts.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<uint8_t> picture(int index, int width, int height) {
    // The picture uses four bytes per pixel, so 320x192 takes 245760 bytes.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    synth::drawBgra(index, width, height, bgra.data());
    return bgra;
}

// The encoded size is the source size divided by outScale in integer division, so 750x1334 at
// scale 2 asks for 375x667. The writer's own settings() then report 374x666, as the
// OddSizeRoundsDown case expects. The frame rate is always 20.
MovieWriter::Settings settingsFor(const std::string& path, int srcWidth, int srcHeight,
                                  int outScale, int bitRate, int gop) {
    MovieWriter::Settings s;
    s.path = path;
    s.sourceWidth = srcWidth;
    s.sourceHeight = srcHeight;
    s.width = srcWidth / outScale;
    s.height = srcHeight / outScale;
    s.bitRate = bitRate;
    s.keyFrameInterval = gop;
    s.frameRate = 20;
    return s;
}

// Appends scene frames [first, first + count) at 50 ms steps, waiting for room
// before each so that none is dropped.
void feed(MovieWriter& writer, int first, int count) {
    // The writer's settings give the source size that every appended picture must have.
    const auto& s = writer.settings();
    for (int i = first; i < first + count; ++i) {
        // Waiting for room before each append means no frame is refused, so every index in the
        // range reaches the file. Frame i is stamped 50*i on a millisecond clock.
        ASSERT_TRUE(waitUntil([&] { return writer.isReadyForMoreMediaData(); })) << i;
        const auto bgra = picture(i, s.sourceWidth, s.sourceHeight);
        ASSERT_TRUE(writer.appendFrame(bgra.data(), int64_t{50} * i, 1000)) << i;
    }
}

// Records the completions of finish() as they run.
class Completions {
  public:
    // The status is read before taking the lock, on the thread that runs the completion. A null
    // writer records a default-constructed Status instead, for a writer that may already be
    // destroyed when the completion runs.
    std::function<void()> make(const MovieWriter* writer) {
        return [this, writer] {
            const MovieWriter::Status status = writer ? writer->status() : MovieWriter::Status{};
            std::lock_guard lock(mutex_);
            // The thread id is kept so tests can check that completions never run on the thread
            // that called finish.
            threads_.push_back(std::this_thread::get_id());
            statuses_.push_back(status);
            changed_.notify_all();
        };
    }
    // Waits up to 10 s for at least count completions and returns false on timeout. The callers
    // turn that into an assertion failure.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return threads_.size() >= count; });
    }
    // Copies are returned under the lock, so a caller can iterate while further completions may
    // still be appending.
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<MovieWriter::Status> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
    std::vector<MovieWriter::Status> statuses_;
};

// Blocks until the single completion has run, then requires Completed. On failure the writer's
// error text is printed.
void finishAndWait(MovieWriter& writer) {
    Completions done;
    writer.finish(done.make(&writer));
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_EQ(writer.status(), MovieWriter::Status::Completed) << writer.error();
}

// The samples as a reader of the growing file sees them.
struct Growing {
    std::vector<uint8_t> bytes;
    std::vector<Box> boxes;
    uint64_t payload = 0;  // first byte after the "mdat" header
    NalScan nals;
    // True when the scan used up the mdat payload exactly, that is, the file does not stop partway
    // through a length-prefixed unit.
    bool endsOnUnit = false;
};

Growing look(const std::string& path) {
    Growing g;
    g.bytes = readBytes(path);
    g.boxes = topLevelBoxes(g.bytes);
    for (const Box& b : g.boxes) {
        if (b.type != "mdat") continue;
        g.payload = b.offset + b.header;
        // An mdat size field of 0 means the box runs to the end of the file, which is how a
        // recording in progress leaves it.
        const uint64_t end = b.sizeField == 0 ? g.bytes.size() : b.offset + b.size;
        g.nals = scanNals(g.bytes, g.payload, end);
        // The scan stops at the last whole unit, so any tail shorter than a unit makes this false.
        g.endsOnUnit = g.payload + g.nals.consumed == end;
    }
    return g;
}

// The first slice of the stream belongs to an IDR picture.
void expectStartsWithIdr(const NalScan& scan) {
    // In H.264, NAL types 1 and 5 are coded slices of non-IDR and IDR pictures. Parameter sets and
    // other units before the first slice are passed over.
    const auto slice =
        std::find_if(scan.types.begin(), scan.types.end(), [](int t) { return t == 1 || t == 5; });
    ASSERT_NE(slice, scan.types.end());
    EXPECT_EQ(*slice, 5);
}

class MovieWriterTest : public ::testing::Test {
  protected:
    // Every test gets its own temporary folder, so names such as clip.mp4 can repeat across tests.
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    TempDir dir_{"movie-writer"};
};

TEST_F(MovieWriterTest, FileGrowsFrameByFrameAndIsCompletedByFinish) {
    const std::string path = file("grow.mp4");
    MovieWriter writer(settingsFor(path, 320, 192, 2, kCommonRate, kCommonGop));
    ASSERT_EQ(writer.status(), MovieWriter::Status::Writing) << writer.error();

    // Nothing but the header before the first frame.
    Growing g = look(path);
    // Before any frame, the file holds only ftyp, an 8-byte free box and an mdat header.
    ASSERT_EQ(g.boxes.size(), 3u);
    EXPECT_EQ(g.boxes[0].type, "ftyp");
    EXPECT_EQ(g.boxes[1].type, "free");
    EXPECT_EQ(g.boxes[1].sizeField, 8u);
    EXPECT_EQ(g.boxes[2].type, "mdat");
    EXPECT_EQ(g.boxes[2].header, 8u);
    // The mdat header is the last thing written, so its payload would begin exactly at the current
    // end of the file.
    EXPECT_EQ(g.boxes[2].offset + 8, g.bytes.size());

    std::vector<uint8_t> earlier;
    // There are two rounds of ten frames. After each round the file must hold every frame so far
    // and end on a whole unit, which shows that frames are written as they are encoded and not at
    // finish.
    for (const int total : {10, 20}) {
        feed(writer, total - 10, 10);
        // The encoding runs apart from the test, so the file is re-read until it catches up or the
        // 10 s bound passes.
        ASSERT_TRUE(waitUntil([&] {
            g = look(path);
            return g.nals.pictures == total && g.endsOnUnit;
        })) << "pictures in the file: "
            << g.nals.pictures << " of " << total;
        ASSERT_EQ(g.boxes.size(), 3u);
        EXPECT_EQ(g.boxes[0].type, "ftyp");
        EXPECT_EQ(g.boxes[1].type, "free");
        EXPECT_EQ(g.boxes[2].type, "mdat");
        EXPECT_EQ(g.boxes[2].sizeField, 0u);  // filled in at finish
        expectStartsWithIdr(g.nals);
        // Written bytes stay as they are; the file only grows.
        ASSERT_GT(g.bytes.size(), earlier.size());
        // earlier starts empty, so the first round checks only that the file grew.
        EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), g.bytes.begin()));
        earlier = g.bytes;
    }

    finishAndWait(writer);
    g = look(path);
    ASSERT_EQ(g.boxes.size(), 4u);
    EXPECT_EQ(g.boxes[2].type, "mdat");
    EXPECT_EQ(g.boxes[3].type, "moov");
    // After finish, the mdat size covers its 8-byte header plus every payload byte the scan
    // consumed.
    EXPECT_EQ(g.boxes[2].sizeField, 8 + g.nals.consumed);
    EXPECT_TRUE(g.endsOnUnit);
    EXPECT_EQ(g.nals.pictures, 20);
    // Only the size field of "mdat" changed in what had been written.
    const uint64_t sizeField = g.boxes[2].offset;
    // Only the four bytes at the mdat offset, its 32-bit size field that was 0 while growing, are
    // allowed to differ.
    for (uint64_t i = 0; i < earlier.size(); ++i) {
        if (i >= sizeField && i < sizeField + 4) continue;
        ASSERT_EQ(g.bytes[i], earlier[i]) << "byte " << i;
    }
    const auto avcC = findAvcC(g.bytes);
    ASSERT_TRUE(avcC.has_value());
    ASSERT_GE(avcC->size(), 7u);
    EXPECT_EQ((*avcC)[0], 1);         // configurationVersion
    EXPECT_EQ((*avcC)[4] & 3, 3);     // four-byte NAL lengths
    EXPECT_EQ((*avcC)[5] & 0x1f, 1);  // one SPS
    // Byte 8 follows the SPS's two-byte length at bytes 6 and 7, so it is that SPS's NAL header,
    // whose type must be 7.
    EXPECT_EQ((*avcC)[8] & 0x1f, 7);
}

struct FileCase {
    const char* name;
    int srcWidth;
    int srcHeight;
    int outScale;
    int bitRate;
    int gop;
    int frames;
    // These are the ticks per second of the times handed to appendFrame. firstTime and step count
    // in these ticks.
    int32_t timescale;
    int64_t firstTime;  // in timescale units
    int64_t step;       // odd frames come a third of a step later
    int width;          // expected encoded size
    int height;
};

// Makes gtest print a case by its name instead of a dump of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class FinishedFile : public MovieWriterTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FinishedFile, HoldsEveryFrameWithItsTimeAndDecodes) {
    const FileCase& c = GetParam();
    const std::string path = file("clip.mp4");
    // Each odd frame is shifted by step/3 in integer division, so the intervals alternate. For
    // Common, frames come at 1000, 1066, 1100, 1166 ms and so on.
    const auto time = [&](int i) { return c.firstTime + c.step * i + (i % 2) * (c.step / 3); };
    std::vector<std::vector<uint8_t>> sources;
    {
        MovieWriter writer(
            settingsFor(path, c.srcWidth, c.srcHeight, c.outScale, c.bitRate, c.gop));
        ASSERT_EQ(writer.status(), MovieWriter::Status::Writing) << writer.error();
        EXPECT_EQ(writer.settings().width, c.width);
        EXPECT_EQ(writer.settings().height, c.height);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(waitUntil([&] { return writer.isReadyForMoreMediaData(); }));
            sources.push_back(picture(i, c.srcWidth, c.srcHeight));
            ASSERT_TRUE(writer.appendFrame(sources.back().data(), time(i), c.timescale));
        }
        // The writer is finished while still in scope and is destroyed only after its completion
        // has run.
        finishAndWait(writer);
    }

    const ProbedVideo v = probeVideo(path);
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    ASSERT_EQ(v.packets.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
        // Times are expected relative to the first frame, since the file starts at 0. For
        // MicrosecondClock, frame 1 sits at (50000 + 16666) µs, about 66.67 ms.
        const double expected = 1000.0 * static_cast<double>(time(i) - c.firstTime) / c.timescale;
        EXPECT_NEAR(v.packets[i].ptsMs, expected, 0.5) << "frame " << i;
        // Equal decode and presentation times mean that no frame is reordered.
        EXPECT_EQ(v.packets[i].dtsMs, v.packets[i].ptsMs) << "frame " << i;
    }
    ASSERT_TRUE(v.packets[0].key);
    int sinceKey = 0;
    for (const VideoPacket& p : v.packets) {
        // sinceKey counts the frames since the last key frame. Keeping it below gop means a key
        // frame comes at least every gop frames.
        sinceKey = p.key ? 0 : sinceKey + 1;
        ASSERT_LT(sinceKey, c.gop);
    }

    EXPECT_EQ(v.decodeErrors, 0);
    ASSERT_EQ(v.lumas.size(), static_cast<size_t>(c.frames));
    for (const int i : {0, c.frames / 2, c.frames - 1}) {
        // The first, middle and last pictures are compared with the source luma scaled to the
        // encoded size and must exceed 30 dB PSNR.
        const auto expected = scaledLuma(sources[i], c.srcWidth, c.srcHeight, c.width, c.height);
        EXPECT_GT(psnr(v.lumas[i], expected), 30.0) << "frame " << i;
    }

    // The average rate follows the setting (loosely: the fastest preset's rate
    // control overshoots on a short clip, but 700 and 4096 kbit/s stay apart).
    double bytes = 0;
    for (const VideoPacket& p : v.packets) bytes += p.size;
    // One 50 ms frame is added to the span from first to last timestamp. For Common, frame 24 sits
    // at 1200 ms, so the clip counts as 1.25 s.
    const double seconds = (v.packets.back().ptsMs - v.packets.front().ptsMs) / 1000.0 + 0.05;
    EXPECT_NEAR(bytes * 8 / seconds / c.bitRate, 1.0, 0.5);
}

// Common and Best halve a 752x1344 source to 376x672. OddSizeRoundsDown steps 30 ticks of a 600 Hz
// clock, which is 50 ms per frame.
INSTANTIATE_TEST_SUITE_P(Settings, FinishedFile,
                         ::testing::Values(FileCase{"Common", 752, 1344, 2, kCommonRate, kCommonGop,
                                                    25, 1000, 1000, 50, 376, 672},
                                           FileCase{"Best", 752, 1344, 2, kBestRate, kBestGop, 45,
                                                    1000, 0, 50, 376, 672},
                                           FileCase{"OddSizeRoundsDown", 750, 1334, 2, kCommonRate,
                                                    kCommonGop, 12, 600, 90, 30, 374, 666},
                                           FileCase{"MicrosecondClock", 320, 240, 1, kCommonRate,
                                                    kCommonGop, 12, 1000000, 123456789, 50000, 320,
                                                    240}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MovieWriterTest, TimesThatDoNotAdvanceAreMovedOneTickLater) {
    const std::string path = file("times.mp4");
    const int64_t given[] = {0, 50, 50, 40, 100};
    // The expected shift is one tick of a 90 kHz clock, 1/90 ms.
    constexpr double kTickMs = 1000.0 / 90000;
    // The repeated 50 moves to 50 plus one tick. The 40 that follows, earlier still, moves one
    // tick past that. 100 is ahead again and is kept.
    const double expected[] = {0, 50, 50 + kTickMs, 50 + 2 * kTickMs, 100};
    {
        MovieWriter writer(settingsFor(path, 160, 96, 1, kCommonRate, kCommonGop));
        const auto bgra = picture(0, 160, 96);
        for (const int64_t ms : given) {
            ASSERT_TRUE(waitUntil([&] { return writer.isReadyForMoreMediaData(); }));
            ASSERT_TRUE(writer.appendFrame(bgra.data(), ms, 1000));
        }
        finishAndWait(writer);
    }
    const ProbedVideo v = probeVideo(path);
    ASSERT_EQ(v.packets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NEAR(v.packets[i].ptsMs, expected[i], kTickMs / 10) << "frame " << i;
    }
    EXPECT_EQ(v.decodeErrors, 0);
}

TEST_F(MovieWriterTest, WritersWithTheSameSettingsStartAlike) {
    struct Run {
        int srcWidth;
        int firstFrame;
    };
    std::vector<std::vector<uint8_t>> records;
    // Runs 0 and 1 differ only in which scene pictures they get. Run 2 also differs in source
    // width, 352 instead of 320, and at scale 1 the encoded size follows.
    for (const Run run : {Run{320, 0}, Run{320, 17}, Run{352, 0}}) {
        const std::string path = file("same" + std::to_string(records.size()) + ".mp4");
        MovieWriter writer(settingsFor(path, run.srcWidth, 192, 1, kCommonRate, kCommonGop));
        feed(writer, run.firstFrame, 3);
        finishAndWait(writer);
        const Growing g = look(path);
        expectStartsWithIdr(g.nals);
        const auto avcC = findAvcC(g.bytes);
        ASSERT_TRUE(avcC.has_value());
        records.push_back(*avcC);
    }
    // The avcC record must depend on the settings alone, not on the pictures, so the first two
    // runs match.
    EXPECT_EQ(records[0], records[1]);
    EXPECT_NE(records[0], records[2]);  // another size, other parameter sets
}

TEST_F(MovieWriterTest, FinishRunsEveryCompletionOnceOnAnotherThread) {
    const std::string path = file("clip.mp4");
    // A 100000-byte file of 'x' already stands at the path, and the writer must replace it instead
    // of appending to it.
    std::ofstream(path) << std::string(100000, 'x');
    MovieWriter writer(settingsFor(path, 160, 96, 1, kCommonRate, kCommonGop));
    ASSERT_EQ(writer.status(), MovieWriter::Status::Writing) << writer.error();
    const Growing fresh = look(path);
    ASSERT_FALSE(fresh.boxes.empty());
    EXPECT_EQ(fresh.boxes[0].type, "ftyp");  // the earlier file is gone
    feed(writer, 0, 5);

    Completions done;
    writer.finish(done.make(&writer));
    const auto late = picture(5, 160, 96);
    // Once finish has been called, the writer reports no room and refuses frames.
    EXPECT_FALSE(writer.isReadyForMoreMediaData());
    EXPECT_FALSE(writer.appendFrame(late.data(), 250, 1000));  // ignored after finish
    writer.finish(done.make(&writer));                         // while the first may still run
    ASSERT_TRUE(done.waitFor(2));
    writer.finish(done.make(&writer));  // after the end
    // An empty completion is also passed. Only the three real ones are awaited and checked.
    writer.finish({});
    ASSERT_TRUE(done.waitFor(3));

    // Every completion, including those given after the end, runs off the calling thread and sees
    // Completed.
    for (const std::thread::id id : done.threads()) EXPECT_NE(id, std::this_thread::get_id());
    for (const MovieWriter::Status s : done.statuses()) {
        EXPECT_EQ(s, MovieWriter::Status::Completed);
    }
    EXPECT_EQ(writer.error(), "");
    EXPECT_FALSE(writer.appendFrame(late.data(), 300, 1000));
    const ProbedVideo v = probeVideo(path);
    ASSERT_EQ(v.error, "");
    // Only the five frames fed before finish reach the file, not the late one.
    EXPECT_EQ(v.packets.size(), 5u);
}

TEST_F(MovieWriterTest, WriterMayBeDroppedDuringOrByItsFinish) {
    // Dropped by its own completion.
    auto owned = std::make_unique<MovieWriter>(
        settingsFor(file("a.mp4"), 160, 96, 1, kCommonRate, kCommonGop));
    feed(*owned, 0, 3);
    std::promise<void> dropped;
    MovieWriter* raw = owned.get();
    // The completion destroys the very writer that is running it. The promise is fulfilled only
    // after that reset has returned.
    raw->finish([&] {
        owned.reset();
        dropped.set_value();
    });
    ASSERT_EQ(dropped.get_future().wait_for(10s), std::future_status::ready);

    // Dropped right after finish: the finish goes on.
    Completions done;
    {
        MovieWriter writer(settingsFor(file("b.mp4"), 160, 96, 1, kCommonRate, kCommonGop));
        feed(writer, 0, 4);
        // make(nullptr) is used because the writer is destroyed at the end of this block, before
        // its completion may run.
        writer.finish(done.make(nullptr));
    }
    ASSERT_TRUE(done.waitFor(1));

    // Both ways of dropping the writer still leave a finished file holding every fed frame.
    EXPECT_EQ(probeVideo(file("a.mp4")).packets.size(), 3u);
    EXPECT_EQ(probeVideo(file("b.mp4")).packets.size(), 4u);
}

TEST_F(MovieWriterTest, DroppedWithoutFinishLeavesTheFileWithoutMovieHeader) {
    const std::string path = file("cut.mp4");
    {
        MovieWriter writer(settingsFor(path, 160, 96, 1, kCommonRate, kCommonGop));
        feed(writer, 0, 5);
    }
    const Growing g = look(path);
    // Without finish, mdat keeps its zero size field and no moov is written, so there is no avcC,
    // yet the data ends on a whole unit.
    ASSERT_EQ(g.boxes.size(), 3u);
    EXPECT_EQ(g.boxes[2].type, "mdat");
    EXPECT_EQ(g.boxes[2].sizeField, 0u);
    EXPECT_TRUE(g.endsOnUnit);
    EXPECT_FALSE(findAvcC(g.bytes).has_value());
}

TEST_F(MovieWriterTest, FramesRefusedByAFullQueueLeaveNoTrace) {
    // Large frames, appended back to back: the queue fills and frames are dropped.
    constexpr int kWidth = 752;
    constexpr int kHeight = 1344;
    constexpr int kPictures = 6;
    std::vector<std::vector<uint8_t>> pictures;
    pictures.reserve(kPictures);
    // Six scene pictures, at indices 0, 5, …, 25, are reused in turn for the 40 appends.
    for (int i = 0; i < kPictures; ++i) pictures.push_back(picture(i * 5, kWidth, kHeight));
    const std::string path = file("busy.mp4");
    std::vector<int> accepted;
    {
        MovieWriter writer(settingsFor(path, kWidth, kHeight, 2, kBestRate, kBestGop));
        // Nothing waits for room here, so the queue fills and some appends are refused. accepted
        // keeps the indices that were taken.
        for (int i = 0; i < 40; ++i) {
            if (writer.appendFrame(pictures[i % kPictures].data(), int64_t{50} * i, 1000)) {
                accepted.push_back(i);
            }
        }
        finishAndWait(writer);
    }
    ASSERT_GE(accepted.size(), static_cast<size_t>(MovieWriter::kQueueDepth));
    const ProbedVideo v = probeVideo(path);
    ASSERT_EQ(v.error, "");
    // A refused frame leaves no packet: the file holds exactly the accepted frames.
    ASSERT_EQ(v.packets.size(), accepted.size());
    ASSERT_EQ(v.lumas.size(), accepted.size());
    for (size_t k = 0; k < accepted.size(); ++k) {
        const int i = accepted[k];
        // Times count from the first accepted frame. If frames 0 to 3 and then 7 were taken, frame
        // 7's packet sits at 350 ms.
        EXPECT_NEAR(v.packets[k].ptsMs, 50.0 * (i - accepted[0]), 0.5) << "frame " << i;
        const auto expected =
            scaledLuma(pictures[i % kPictures], kWidth, kHeight, kWidth / 2, kHeight / 2);
        EXPECT_GT(psnr(v.lumas[k], expected), 30.0) << "frame " << i;
    }
}

// The bytes of the media data: equal for equal pictures, as libx264 is
// deterministic.
std::vector<uint8_t> mediaData(const std::string& path) {
    const Growing g = look(path);
    return {g.bytes.begin() + static_cast<ptrdiff_t>(g.payload),
            g.bytes.begin() + static_cast<ptrdiff_t>(g.payload + g.nals.consumed)};
}

// A capture that rewrites one buffer in place and tells which rows changed:
// only those are converted into the queue's pictures, which must still come
// out as if every frame were converted whole, dropped frames included.
TEST_F(MovieWriterTest, FramesConvertedOnlyWhereTheyChangedEncodeAsWholeOnes) {
    constexpr int kWidth = 752;
    constexpr int kHeight = 1344;
    constexpr int kFrames = 40;
    // A 752-pixel row is 3008 bytes.
    const size_t rowBytes = size_t{kWidth} * 4;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<platform::ChangedRows> changes(kFrames);
    frames.push_back(picture(0, kWidth, kHeight));
    changes[0].resize(kHeight);
    for (int i = 1; i < kFrames; ++i) {
        // A band of the next scene picture that moves down, of an odd
        // height and at odd rows; every fourth frame the same as before.
        frames.push_back(frames.back());
        changes[i].resize(kHeight);
        // Every frame starts with no rows marked. Every fourth frame stays that way and is an
        // exact copy of the one before.
        changes[i].clear();
        if (i % 4 == 0) continue;
        // For i = 1 the band covers rows 98 to 178. Band heights are 21, 81 or 141 rows, and top
        // ranges from 1 to 1144, so the band stays inside the 1344 rows.
        const int top = (i * 97) % (kHeight - 200) + 1;
        const int bottom = top + 21 + (i % 3) * 60;
        const auto next = picture(i, kWidth, kHeight);
        std::copy(next.begin() + top * rowBytes, next.begin() + bottom * rowBytes,
                  frames.back().begin() + top * rowBytes);
        // The marked rows are exactly the rows just copied in.
        changes[i].mark(top, bottom);
    }

    const std::string followed = file("followed.mp4");
    std::vector<int> accepted;
    {
        MovieWriter writer(settingsFor(followed, kWidth, kHeight, 1, kBestRate, kBestGop));
        std::vector<uint8_t> buffer(frames[0].size());
        for (int i = 0; i < kFrames; ++i) {
            // One buffer is overwritten in place for every frame, as such a capture does, and each
            // frame comes with its own change list.
            buffer = frames[i];
            // Back to back: the queue fills and frames are dropped.
            if (writer.appendFrame(buffer.data(), int64_t{50} * i, 1000, &changes[i]))
                accepted.push_back(i);
        }
        finishAndWait(writer);
    }
    // At least one frame must have been refused, so that frames following a refused one are part
    // of the comparison.
    ASSERT_LT(accepted.size(), static_cast<size_t>(kFrames));
    const std::string whole = file("whole.mp4");
    {
        // The reference file gets the same accepted frames whole, each at its own time, and waits
        // for room so that none is dropped.
        MovieWriter writer(settingsFor(whole, kWidth, kHeight, 1, kBestRate, kBestGop));
        for (const int i : accepted) {
            ASSERT_TRUE(waitUntil([&] { return writer.isReadyForMoreMediaData(); }));
            ASSERT_TRUE(writer.appendFrame(frames[i].data(), int64_t{50} * i, 1000));
        }
        finishAndWait(writer);
    }
    const auto expected = mediaData(whole);
    ASSERT_FALSE(expected.empty());
    // Byte-identical media data shows that converting only the changed rows, across refused frames
    // too, gave the same pictures as whole conversion.
    EXPECT_TRUE(mediaData(followed) == expected);
    EXPECT_EQ(probeVideo(followed).lumas.size(), accepted.size());
}

struct StillCase {
    const char* name;
    int bitRate;
    // libx264 reaches its lowest QP on the still picture: it has bits to
    // spare, and unchanged frames are repeats from then on.
    bool bitsToSpare;
};

void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.name;
}

class StillScreen : public MovieWriterTest, public ::testing::WithParamInterface<StillCase> {};

// A screen that stands still between changes. Where libx264 spends its bits
// on refining the picture, it encodes the still screen until it gives a key
// frame of it; then each unchanged frame is a repeat of the picture before,
// a few bytes at its own time, and each key frame due is that key frame
// again. Where it has bits to spare (its lowest QP), the repeats start
// sooner, and every picture decodes about as well as in a file where every
// frame is encoded, the frames after the still stretch too.
TEST_P(StillScreen, UnchangedFramesRepeatThePictureBefore) {
    const StillCase& c = GetParam();
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 90;
    constexpr int kStillFrom = 5;
    constexpr int kStillTo = 70;  // three key intervals and more
    std::vector<std::vector<uint8_t>> frames;
    std::vector<platform::ChangedRows> changes(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        // Frames 5 to 69 copy frame 4's picture and mark no rows. The other frames are fresh scene
        // pictures with every row marked.
        const bool still = i >= kStillFrom && i < kStillTo;
        frames.push_back(still ? frames.back() : picture(i, kWidth, kHeight));
        changes[i].resize(kHeight);
        if (still) {
            changes[i].clear();
        } else {
            changes[i].markAll();
        }
    }
    // The same frames are written twice: once following the change lists, and once with every
    // frame converted whole for comparison.
    const auto write = [&](const std::string& path, bool followChanges) {
        MovieWriter writer(settingsFor(path, kWidth, kHeight, 1, c.bitRate, kBestGop));
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(waitUntil([&] { return writer.isReadyForMoreMediaData(); })) << i;
            ASSERT_TRUE(writer.appendFrame(frames[i].data(), int64_t{50} * i, 1000,
                                           followChanges ? &changes[i] : nullptr));
        }
        finishAndWait(writer);
    };
    write(file("repeats.mp4"), true);
    write(file("encoded.mp4"), false);
    const ProbedVideo v = probeVideo(file("repeats.mp4"));
    const ProbedVideo whole = probeVideo(file("encoded.mp4"));
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.decodeErrors, 0);
    ASSERT_EQ(v.packets.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(v.lumas.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(whole.lumas.size(), static_cast<size_t>(kFrames));

    int repeats = 0;
    int repeatsBeforeStillKey = 0;
    int lastKey = -1;
    int stillKeySize = 0;  // the first key frame inside the still stretch
    int keyCopies = 0;
    double sum = 0;
    double wholeSum = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const VideoPacket& p = v.packets[i];
        EXPECT_NEAR(p.ptsMs, 50.0 * i, 0.5);
        // Frame 5 is left out here, so the key frames compared are those from 6 to 69.
        const bool still = i > kStillFrom && i < kStillTo;
        if (p.key) {
            if (lastKey >= 0) {
                EXPECT_LE(i - lastKey, kBestGop);
            }
            lastKey = i;
            // The first key frame inside the stretch sets the size. Each later key frame inside it
            // must have that same size and show the same picture as the frame before.
            if (still && stillKeySize > 0) {
                EXPECT_EQ(p.size, stillKeySize) << "the still key frame again";
                EXPECT_EQ(v.lumas[i], v.lumas[i - 1]);
                ++keyCopies;
            } else if (still) {
                stillKeySize = p.size;
            }
        }
        // A repeat is one slice of a few bytes; libx264's smallest pictures
        // here are two slices of over 20.
        if (p.size < 16) {
            ++repeats;
            EXPECT_TRUE(i >= kStillFrom && i < kStillTo) << "a repeat of a changed frame";
            // Repeats that come before the still key frame show that libx264 stopped refining
            // early.
            if (stillKeySize == 0) ++repeatsBeforeStillKey;
            EXPECT_EQ(v.lumas[i], v.lumas[i - 1]) << "a repeat shows the picture before";
        }
        const auto source = scaledLuma(frames[i], kWidth, kHeight, kWidth, kHeight);
        const double quality = psnr(v.lumas[i], source);
        const double wholeQuality = psnr(whole.lumas[i], source);
        // With bits to spare, each picture may be at most 2 dB worse than when encoded whole.
        // Otherwise, before the still key frame the two files must match exactly.
        if (c.bitsToSpare) {
            // As good as the picture encoded whole, to within a little.
            EXPECT_GT(quality, wholeQuality - 2.0);
        } else if (stillKeySize == 0) {
            // Until the still key frame libx264 sees every frame.
            EXPECT_EQ(quality, wholeQuality);
        }
        sum += quality;
        wholeSum += wholeQuality;
    }
    // From the still key frame on, libx264 with bits to spend would refine
    // the picture further; the repeats hold the key frame's.
    if (c.bitsToSpare) {
        EXPECT_GT(sum / kFrames, wholeSum / kFrames - 0.5) << "mean PSNR";
    }
    // A key frame at most every 20 frames puts at least three into frames 6 to 69, the first of
    // which sets the size.
    EXPECT_GE(keyCopies, 2);
    // With two key copies this requires at least 70 - 5 - 20 - 2 - 1 = 42 repeats: the stretch,
    // less up to one key interval before the still key frame, the key copies and the still key
    // frame itself.
    EXPECT_GE(repeats, kStillTo - kStillFrom - kBestGop - keyCopies - 1);
    if (c.bitsToSpare) {
        EXPECT_GT(repeatsBeforeStillKey, 0);
    } else {
        EXPECT_EQ(repeatsBeforeStillKey, 0) << "libx264 still refines the picture";
    }
}

// At 40000 bit/s, libx264 spends all its bits and never reaches its lowest QP on the still
// picture.
INSTANTIATE_TEST_SUITE_P(MovieWriter, StillScreen,
                         ::testing::Values(StillCase{"bits_to_spare", kBestRate, true},
                                           StillCase{"bits_all_used", 40000, false}),
                         [](const ::testing::TestParamInfo<StillCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MovieWriterTest, RefusedSettingsFailTheWriter) {
    struct Case {
        const char* name;
        std::function<void(MovieWriter::Settings&)> change;
        const char* message;
    };
    const std::string missing = file("missing/a.mp4");
    const Case cases[] = {
        {"missing folder", [&](MovieWriter::Settings& s) { s.path = missing; },
         "cannot create the file: No such file or directory"},
        {"no path", [](MovieWriter::Settings& s) { s.path.clear(); }, "no output path"},
        {"no source", [](MovieWriter::Settings& s) { s.sourceHeight = 0; }, "invalid source size"},
        {"encoded size below 2", [](MovieWriter::Settings& s) { s.width = 1; },
         "invalid encoded size"},
        {"no bit rate", [](MovieWriter::Settings& s) { s.bitRate = 0; },
         "invalid bit rate, key frame interval or frame rate"},
        {"no key frame interval", [](MovieWriter::Settings& s) { s.keyFrameInterval = 0; },
         "invalid bit rate, key frame interval or frame rate"},
    };
    const auto bgra = picture(0, 160, 96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from valid settings and changes a single field.
        auto s = settingsFor(file("refused.mp4"), 160, 96, 1, kCommonRate, kCommonGop);
        c.change(s);
        MovieWriter writer(s);
        EXPECT_EQ(writer.status(), MovieWriter::Status::Failed);
        EXPECT_EQ(writer.error(), c.message);
        EXPECT_FALSE(writer.isReadyForMoreMediaData());
        // A failed writer takes no frame, yet finish still runs the completion, off the caller's
        // thread, and reports Failed.
        EXPECT_FALSE(writer.appendFrame(bgra.data(), 0, 1000));
        Completions done;
        writer.finish(done.make(&writer));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_NE(done.threads()[0], std::this_thread::get_id());
        EXPECT_EQ(done.statuses()[0], MovieWriter::Status::Failed);
    }
    // No refused setting creates a file, and the missing folder is not created either.
    EXPECT_FALSE(std::filesystem::exists(file("missing")));
    EXPECT_FALSE(std::filesystem::exists(file("refused.mp4")));
}

TEST_F(MovieWriterTest, WriteErrorFailsTheWriter) {
    // The file may not grow beyond 64 KiB: a write past it fails with EFBIG.
    struct Limit {
        rlimit saved{};
        void (*handler)(int) = SIG_DFL;
        Limit() {
            // SIGXFSZ is ignored so that crossing the limit makes the write fail with EFBIG
            // instead of ending the process. The destructor puts back the old limit and handler.
            handler = std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            // The soft limit becomes 65536 bytes, and the hard limit stays as it was.
            small.rlim_cur = rlim_t{64} * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, handler);
        }
    };
    const std::string path = file("full.mp4");
    auto bgra = picture(0, 320, 192);
    MovieWriter::Status status = MovieWriter::Status::Writing;
    std::string error;
    Completions done;
    {
        const Limit limit;
        // Key frames only at a high rate: the limit is reached within a few frames.
        MovieWriter writer(settingsFor(path, 320, 192, 1, 8000000, 1));
        ASSERT_EQ(writer.status(), MovieWriter::Status::Writing) << writer.error();
        // The loop stops as soon as the writer leaves Writing, and 500 frames bound it.
        for (int i = 0; i < 500 && writer.status() == MovieWriter::Status::Writing; ++i) {
            // The wait also ends on a change of status, because a failed writer reports no room.
            waitUntil([&] {
                return writer.isReadyForMoreMediaData() ||
                       writer.status() != MovieWriter::Status::Writing;
            });
            synth::drawBgra(i, 320, 192, bgra.data());
            // The result is not checked, since a frame may be refused once the queue is full or
            // the writer has failed.
            writer.appendFrame(bgra.data(), int64_t{50} * i, 1000);
        }
        waitUntil([&] { return writer.status() == MovieWriter::Status::Failed; });
        status = writer.status();
        error = writer.error();
        // After a write error the writer refuses frames even before finish is called.
        EXPECT_FALSE(writer.appendFrame(bgra.data(), 100000, 1000));
        writer.finish(done.make(&writer));
        ASSERT_TRUE(done.waitFor(1));
    }
    EXPECT_EQ(status, MovieWriter::Status::Failed);
    EXPECT_EQ(error, "cannot write the file: File too large");
    EXPECT_EQ(done.statuses()[0], MovieWriter::Status::Failed);
}

}  // namespace
}  // namespace trevalo::test
