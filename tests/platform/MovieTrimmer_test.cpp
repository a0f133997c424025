// Trimmed copies of recordings made by the ffmpeg command line (with and
// without B-frames) and by the media engine's own MP4 writer: the copy shows
// the source's pictures and sound of the chosen span at the same instants,
// its packets are the source's bytes, and a cancelled or failed trim leaves
// an earlier result in place and no partial file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "MediaProbe.h"
#include "MovieTrimmer.h"
#include "Mp4Inspect.h"
#include "SyntheticMedia.h"
#include "TestSupport.h"
#include "ffmpeg_handles.h"
#include "torvane.h"

namespace trevalo::test {
namespace {

namespace fs = std::filesystem;
using platform::trimMovie;
using platform::TrimRequest;
using platform::TrimResult;

// A dark picture with a small moving test card, a white flash and a 1 kHz
// beep in the first 0.1 s of every second except every fifth: the pattern
// measureSync reads.
std::string flashGraph(int sampleRate) {
    const std::string on = "lt(mod(t,1),0.1)*lt(mod(floor(t),5),4)";
    return "color=c=black:s=320x240:r=30:d=12[bg];testsrc2=s=160x120:r=30:d=12[fg];"
           "[bg][fg]overlay=80:60,drawbox=c=white:t=fill:enable='" +
           on + "'[v];aevalsrc=exprs='0.5*sin(2*PI*1000*t)*" + on +
           "':c=stereo:s=" + std::to_string(sampleRate) + ":d=12[a]";
}

bool runFfmpeg(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawnProgram(argv, {"PATH=/usr/bin:/bin"}, log.string(), log.string());
    const int status = pid > 0 ? waitForChild(pid, std::chrono::minutes(3)) : -1;
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A recording through the engine, as the recorder makes it: 320x240 at
// 20 frames per second with a key picture every 2 s, HE-AAC at 32000 Hz.
std::string recordWithEngine(const fs::path& path) {
    constexpr int kFps = 20;
    constexpr int kBlock = 12804;  // bytes of one capture buffer
    synth::H264Source video(320, 240, kFps, 600000, 2 * kFps);
    if (!video.error().empty()) return video.error();
    if (torvane_init(320, 240, 600000, kFps, 96000, 32000, 2, nullptr, path.c_str()) != TORVANE_OK)
        return "the engine did not start";
    std::vector<uint8_t> unit;
    std::vector<uint8_t> block(kBlock);
    int64_t sampleFrames = 0;
    for (int i = 0; i < 10 * kFps; ++i) {
        if (!video.next(unit)) return "the video encoder failed";
        torvane_push_video(unit.data(), static_cast<int32_t>(unit.size()),
                           static_cast<uint32_t>(i * 1000 / kFps));
        while (sampleFrames * 1000 < static_cast<int64_t>(i + 1) * 1000 * 32000 / kFps) {
            // A tone whose pitch changes every 0.4 s, so that a shift shows.
            const double tone = 300.0 + 100.0 * static_cast<double>(sampleFrames / 12800 % 5);
            const auto pcm = synth::sineStereo(tone, 32000, kBlock / 4, sampleFrames, 0.3);
            std::memcpy(block.data(), pcm.data(), block.size());
            torvane_push_audio(block.data(), kBlock);
            sampleFrames += kBlock / 4;
        }
    }
    torvane_release();
    return {};
}

struct Source {
    std::string error;  // why it could not be made
    std::string path;
    ProbedFile probe;  // with the luma of every picture
    SyncFigures sync;
    bool flashes = false;           // made with flashGraph
    bool beepsWithFlashes = false;  // each beep at its flash
};

// The sources, each made on first use and kept for the other tests of this
// program: "plain.mp4" and "bframes.mp4" by the ffmpeg command line (with
// flashGraph), "late.mp4" from "plain.mp4" with its picture delayed by 2 s,
// "engine.mp4" by the engine. A source that could not be made
// says why in its error.
class Sources {
  public:
    static const Source& get(const std::string& name) {
        static Sources sources;
        auto [it, added] = sources.sources_.try_emplace(name);
        if (added) it->second = sources.make(name);
        return it->second;
    }

  private:
    Source make(const std::string& name) const {
        Source s;
        s.path = (dir_ / name).string();
        const fs::path log = dir_ / (name + ".log");
        const std::vector<std::string> x264{
            "-c:v", "libx264",  "-g",      "60",   "-keyint_min", "60",   "-sc_threshold",
            "0",    "-pix_fmt", "yuv420p", "-c:a", "aac",         "-b:a", "128k"};
        std::vector<std::string> args;
        if (name == "plain.mp4") {
            // As the recorder encodes: no B-frames.
            args = {"-filter_complex", flashGraph(44100), "-map", "[v]", "-map", "[a]",
                    "-preset",         "ultrafast",       "-bf",  "0"};
        } else if (name == "bframes.mp4") {
            args = {"-filter_complex", flashGraph(48000), "-map", "[v]", "-map", "[a]",
                    "-preset",         "veryfast"};
        }
        if (name == "late.mp4") {
            // The picture of plain.mp4 two seconds after its sound.
            const Source& plain = get("plain.mp4");
            if (!plain.error.empty()) return {plain.error};
            if (!runFfmpeg({"-itsoffset", "2", "-i", plain.path, "-i", plain.path, "-map", "0:v",
                            "-map", "1:a", "-c", "copy", s.path},
                           log))
                s.error = "ffmpeg failed on " + name + ": " + readText(log);
            s.flashes = true;
        } else if (!args.empty()) {
            args.insert(args.end(), x264.begin(), x264.end());
            args.push_back(s.path);
            if (!runFfmpeg(args, log)) s.error = "ffmpeg failed on " + name + ": " + readText(log);
            s.flashes = s.beepsWithFlashes = true;
        } else {
            s.error = recordWithEngine(s.path);
        }
        if (!s.error.empty()) return s;
        s.probe = probeFile(s.path, true);
        s.sync = measureSync(s.probe);
        return s;
    }

    TempDir dir_{"trim-sources"};
    std::map<std::string, Source> sources_;
};

// The file names in a folder.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

double frameLength(const ProbedFile& file) {
    const int video = file.streamOf("h264");
    const auto packets = file.packetsOf(video);
    const ProbedStream& s = file.streams[static_cast<size_t>(video)];
    return static_cast<double>(packets.at(1).duration) * s.timeBaseNum / s.timeBaseDen;
}

double containerLength(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
    platform::InputContextPtr fmt(raw);
    return static_cast<double>(fmt->duration) / AV_TIME_BASE;
}

// Index of the picture shown at `seconds`, else of the first one.
size_t pictureAt(const ProbedFile& file, double seconds) {
    size_t at = 0;
    for (size_t i = 0; i < file.pictures.size(); ++i)
        if (file.pictures[i].first <= seconds + 1e-6) at = i;
    return at;
}

// Every packet of the copy is a packet of the source, in one unbroken run
// per stream.
void expectSourcePackets(const std::string& source, const std::string& copy) {
    const ProbedFile probe = probeFile(copy);
    for (size_t stream = 0; stream < probe.streams.size(); ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const auto src = readSamples(source, static_cast<int>(stream));
        const auto out = readSamples(copy, static_cast<int>(stream));
        ASSERT_FALSE(out.empty());
        // Silent sound frames repeat: the run may start at any equal packet.
        bool found = false;
        for (size_t at = 0; at + out.size() <= src.size() && !found; ++at)
            found = std::equal(out.begin(), out.end(), src.begin() + static_cast<ptrdiff_t>(at));
        EXPECT_TRUE(found) << "the " << out.size() << " packets are no run of the source's";
    }
}

// The copy shows the source's pictures and plays its sound at the same
// instants, moved by `start`, for `length` seconds.
void expectSameSpan(const Source& source, const std::string& copy, double start, double length) {
    const ProbedFile out = probeFile(copy, true);
    ASSERT_TRUE(out.error.empty()) << out.error;
    EXPECT_EQ(out.decodeErrors, 0);
    const ProbedFile& src = source.probe;
    const double frame = frameLength(src);

    // The length as players state it, and the pictures shown.
    EXPECT_NEAR(containerLength(copy), length, frame);
    ASSERT_FALSE(out.pictures.empty());
    const size_t first = pictureAt(src, start);
    EXPECT_NEAR(out.pictures.front().first, std::max(0.0, src.pictures[first].first - start), 1e-3);
    const size_t count = std::min(out.lumas.size(), src.lumas.size() - first);
    EXPECT_NEAR(static_cast<double>(out.lumas.size()),
                (length - out.pictures.front().first) / frame, 1.0);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_NEAR(out.pictures[i].first + start, src.pictures[first + i].first, 1e-3)
            << "picture " << i;
        ASSERT_TRUE(out.lumas[i] == src.lumas[first + i]) << "picture " << i << " differs";
    }

    // The sound: the source's decoded samples at the same instants. FFmpeg's
    // HE-AAC decoder skips twice what an edit list hides at the start, so
    // its sound begins up to two frames late, at its right time.
    const int audio = out.streamOf("aac");
    ASSERT_GE(audio, 0);
    const ProbedStream& sound = out.streams[static_cast<size_t>(audio)];
    const int rate = sound.sampleRate;
    const bool sbr = sound.profile == FF_PROFILE_AAC_HE || sound.profile == FF_PROFILE_AAC_HE_V2;
    EXPECT_GE(out.audioStart, -1e-3);
    EXPECT_LE(out.audioStart, sbr ? 2 * 2 * 2048.0 / rate : 1e-3);
    const double soundEnd = out.audioStart + static_cast<double>(out.audioLeft.size()) / rate;
    const double sourceSoundEnd =
        src.audioStart + static_cast<double>(src.audioLeft.size()) / rate - start;
    EXPECT_GE(soundEnd, std::min(length, sourceSoundEnd) - 1e-3);
    EXPECT_LE(soundEnd, length + 2048.0 / rate);
    const auto offset =
        static_cast<ptrdiff_t>(std::llround((start + out.audioStart - src.audioStart) * rate));
    ASSERT_GE(offset, 0);
    const size_t samples =
        std::min(out.audioLeft.size(), src.audioLeft.size() - static_cast<size_t>(offset));
    // The SBR decoder's state reaches back to the stream's first frame: its
    // output differs slightly, far less than a shift by one sample would.
    const float tolerance = sbr ? 0.01f : 1e-4f;
    size_t differing = 0;
    float worst = 0;
    for (size_t i = 0; i < samples && out.audioStart + static_cast<double>(i) / rate < length;
         ++i) {
        const float d =
            std::fabs(out.audioLeft[i] - src.audioLeft[static_cast<size_t>(offset) + i]);
        worst = std::max(worst, d);
        if (d > tolerance) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << worst;

    if (source.flashes && length >= 2.0) {
        // Each flash at its source time (away from the cut, where a flash
        // can begin unseen), and the same sound-to-picture offsets.
        const SyncFigures sync = measureSync(out);
        ASSERT_FALSE(sync.flashes.empty());
        for (double f : sync.flashes) {
            if (f < 0.5) continue;
            const auto near =
                std::find_if(source.sync.flashes.begin(), source.sync.flashes.end(),
                             [&](double g) { return std::fabs(g - start - f) < 1e-3; });
            EXPECT_NE(near, source.sync.flashes.end()) << "flash at " << f;
        }
        if (source.beepsWithFlashes) {
            EXPECT_NEAR(sync.median, source.sync.median, 2.0);
        }
    }
}

TEST(MovieTrimmer, CopiesShowTheSourceSpanWithItsOwnPackets) {
    struct Span {
        const char* source;
        double from;
        double to;
        double begins;  // the start of the picture shown at `from`
    };
    const Span spans[] = {
        // Mid-picture starts inside a GOP; stops inside a picture.
        {"plain.mp4", 3.31, 9.52, 3.3},
        {"bframes.mp4", 3.31, 9.52, 3.3},
        {"engine.mp4", 2.47, 6.1, 2.45},
        // A start on a key picture; from the beginning; to past the end.
        {"plain.mp4", 4.0, 6.0, 4.0},
        {"bframes.mp4", 0.0, 5.5, 0.0},
        {"engine.mp4", 0.0, 4.03, 0.0},
        {"plain.mp4", 10.51, 99.0, 10.5},
        {"bframes.mp4", 7.95, 100.0, 7.9333333},
        {"engine.mp4", 7.99, 30.0, 7.95},
        // A picture that begins after the start, and one that begins before.
        {"late.mp4", 1.0, 5.0, 1.0},
        {"late.mp4", 3.31, 7.0, 3.3},
        // Shorter than a GOP, and than one picture.
        {"bframes.mp4", 5.02, 5.04, 5.0},
        {"plain.mp4", 6.7, 7.9, 6.7},
    };
    for (const Span& span : spans) {
        SCOPED_TRACE(std::string(span.source) + " from " + std::to_string(span.from) + " s to " +
                     std::to_string(span.to) + " s");
        const Source& source = Sources::get(span.source);
        ASSERT_TRUE(source.error.empty()) << source.error;
        TempDir dir("trim");
        const std::string out = (dir / "out.mp4").string();
        std::vector<double> progress;
        const TrimResult result = trimMovie(
            {source.path, out, span.from, span.to}, [&](double p) { progress.push_back(p); },
            nullptr);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.mp4"});
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

        const double end = std::min(span.to, containerLength(source.path));
        expectSameSpan(source, out, span.begins, end - span.begins);
        expectSourcePackets(source.path, out);
    }
}

TEST(MovieTrimmer, SecondTrimCutsTheFirstResult) {
    for (const std::string name : {"bframes.mp4", "engine.mp4"}) {
        SCOPED_TRACE(name);
        const Source& source = Sources::get(name);
        ASSERT_TRUE(source.error.empty()) << source.error;
        TempDir dir("trim-twice");
        const std::string rec = (dir / "rec001.mp4").string();
        fs::copy_file(source.path, rec);
        const std::string once = platform::trimmedMoviePath(rec);
        ASSERT_EQ(once, (dir / "rec001_cut.mp4").string());
        ASSERT_TRUE(trimMovie({rec, once, 2.2, 8.6}, {}, nullptr).ok);
        const std::string twice = platform::trimmedMoviePath(once);
        ASSERT_EQ(twice, (dir / "rec001_cut_cut.mp4").string());
        const TrimResult result = trimMovie({once, twice, 1.13, 4.0}, {}, nullptr);
        ASSERT_TRUE(result.ok) << result.message;
        // Both cuts begin where a picture begins: 2.2 s and 1.13 s after it.
        const double frame = frameLength(source.probe);
        const double first = std::floor(2.2 / frame + 1e-6) * frame;
        const double begins = first + std::floor(1.13 / frame + 1e-6) * frame;
        expectSameSpan(source, twice, begins, first + 4.0 - begins);
        expectSourcePackets(source.path, twice);
    }
}

// An earlier result under the output name, and the folder's names.
class EarlierResult : public ::testing::Test {
  protected:
    void SetUp() override {
        const Source& plain = Sources::get("plain.mp4");
        ASSERT_TRUE(plain.error.empty()) << plain.error;
        source_ = (dir_ / "rec.mp4").string();
        fs::copy_file(plain.path, source_);
        out_ = platform::trimmedMoviePath(source_);
        ASSERT_TRUE(trimMovie({source_, out_, 1.0, 2.0}, {}, nullptr).ok);
        earlier_ = readBytes(out_);
        names_ = namesIn(dir_.path());
    }

    // The earlier result is still there, whole, and nothing else was left.
    void expectUntouched() const {
        EXPECT_TRUE(readBytes(out_) == earlier_) << "the earlier result changed";
        EXPECT_EQ(namesIn(dir_.path()), names_);
    }

    TempDir dir_{"trim-earlier"};
    std::string source_;
    std::string out_;
    std::vector<uint8_t> earlier_;
    std::vector<std::string> names_;
};

TEST_F(EarlierResult, CancelledTrimLeavesIt) {
    std::atomic<bool> cancel{false};
    double last = 0;
    const TrimResult result = trimMovie(
        {source_, out_, 0.5, 11.5},
        [&](double p) {
            last = p;
            if (p >= 0.5) cancel = true;
        },
        &cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_LT(last, 1.0);
    EXPECT_NE(result.message.find("cancel"), std::string::npos) << result.message;
    expectUntouched();
}

TEST_F(EarlierResult, FailedTrimLeavesIt) {
    // A source cut short halfway through its pictures, with its index
    // in front: it opens, then ends early.
    const std::string damaged = (dir_ / "damaged.mp4").string();
    ASSERT_TRUE(runFfmpeg({"-i", source_, "-c", "copy", "-movflags", "+faststart", damaged},
                          dir_ / "ffmpeg.log"));
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    fs::remove(dir_ / "ffmpeg.log");
    names_ = namesIn(dir_.path());
    const TrimResult result = trimMovie({damaged, out_, 0.5, 11.5}, {}, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_NE(result.message.find("damaged.mp4"), std::string::npos) << result.message;
    expectUntouched();
}

TEST_F(EarlierResult, RefusalsSayWhyAndLeaveIt) {
    struct Case {
        TrimRequest request;
        const char* says;
    };
    const Case cases[] = {
        {{source_, out_, 4.0, 4.0}, "empty"},
        {{source_, out_, 12.0, 20.0}, "empty"},
        {{source_, out_, 13.0, 20.0}, "past the end"},
        {{source_, out_, 5.0, 4.0}, "not a stretch"},
        {{source_, out_, -1.0, 4.0}, "not a stretch"},
        {{source_, out_, std::nan(""), 4.0}, "not a stretch"},
        {{source_, source_, 1.0, 4.0}, "would replace its source"},
        {{source_, (dir_ / "." / "rec.mp4").string(), 1.0, 4.0}, "would replace its source"},
        {{(dir_ / "missing.mp4").string(), out_, 1.0, 4.0}, "No such file"},
        {{source_, (dir_ / "no-folder" / "x.mp4").string(), 1.0, 4.0}, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.outputPath + " " + std::to_string(c.request.startSeconds) + " " +
                     std::to_string(c.request.stopSeconds));
        const TrimResult result = trimMovie(c.request, {}, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    }
    expectUntouched();
    EXPECT_EQ(readBytes(source_), readBytes(Sources::get("plain.mp4").path));
}

TEST(MovieTrimmer, OutputNamesNeverNameTheSource) {
    const std::pair<std::string, std::string> cases[] = {
        {"rec001.mp4", "rec001_cut.mp4"},   {"rec001_cut.mp4", "rec001_cut_cut.mp4"},
        {"a.mp4.mp4", "a_cut.mp4_cut.mp4"}, {"REC.MP4", "REC_cut.mp4"},
        {"clip.Mp4", "clip_cut.mp4"},       {"clip.mov", "clip_cut.mp4"},
        {"a.mp4.mov", "a.mp4_cut.mp4"},     {"take.2.MP4", "take.2_cut.mp4"},
        {"noext", "noext_cut.mp4"},         {".mp4", "_cut.mp4"},
        {".hidden", ".hidden_cut.mp4"},
    };
    for (const auto& [name, cut] : cases) {
        EXPECT_EQ(platform::trimmedMovieName(name), cut) << name;
        EXPECT_NE(platform::trimmedMovieName(name), name);
    }
    EXPECT_EQ(platform::trimmedMoviePath("/home/u/Documents/REC.MP4"),
              "/home/u/Documents/REC_cut.mp4");
    EXPECT_EQ(platform::trimmedMoviePath("rec.mp4"), "rec_cut.mp4");
}

}  // namespace
}  // namespace trevalo::test
