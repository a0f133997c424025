/*
 * Exercises the engine's C entry points through the fixture. It covers argument and format
 * refusals of torvane_init with their exact error texts, refused and oversize video units, staging
 * of PCM into whole AAC frames, replacing one engine by a second init, pushes racing a release,
 * and the status texts. Tests read engine internals through torvane::current_engine(), which must
 * be null whenever init was refused or the engine released.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "SyntheticMedia.h"
#include "TorvaneEngine.h"
#include "torvane.h"

namespace trevalo::test {
namespace {

class Engine : public EngineTest {
  protected:
    // A local recording of 64x64 at 700 kbit/s with the default audio settings; the null URL
    // leaves only the file in the test folder.
    int initLocal(const std::string& name, int fps = 20) {
        return torvane_init(64, 64, 700000, fps, kAudioBitrate, kSampleRate, kChannels, nullptr,
                            file(name).c_str());
    }

    // The first unit of a small real stream, then later units.
    std::vector<std::vector<uint8_t>> units(int count) {
        // A source error, or a source that runs out before count units, is reported as a test
        // failure.
        synth::H264Source source(64, 64, 20, 200000, 40);
        EXPECT_EQ(source.error(), "");
        std::vector<std::vector<uint8_t>> out(count);
        for (auto& u : out) EXPECT_TRUE(source.next(u));
        return out;
    }
};

TEST_F(Engine, EntryPointsWithoutEngineReturnMinusOne) {
    const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
    // Before any init, every push and the callback setter report TORVANE_ERR_ARGUMENT, and release
    // does nothing.
    EXPECT_EQ(torvane_push_video(unit, sizeof unit, 0), TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane_push_audio(unit, sizeof unit), TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane_set_callback(onCallback), TORVANE_ERR_ARGUMENT);
    torvane_release();  // nothing to release

    ASSERT_EQ(initLocal("a.mp4"), TORVANE_OK);
    torvane_release();
    // After a release the entry points behave as if no engine had been made.
    EXPECT_EQ(torvane_push_video(unit, sizeof unit, 0), TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane_push_audio(unit, sizeof unit), TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane::current_engine(), nullptr);
}

TEST_F(Engine, InitRefusals) {
    const std::string longPath = file(std::string(300, 'p') + ".mp4").string();
    // "/tmp/" supplies 5 bytes, so the whole path is TORVANE_PATH_MAX + 1 bytes long, one past the
    // limit.
    const std::string limitPath = "/tmp/" + std::string(TORVANE_PATH_MAX + 1 - 5, 'q');
    // Appending TORVANE_URL_MAX characters to a non-empty prefix always passes the limit.
    const std::string longUrl = "rtmp://127.0.0.1/torvane/tv" + std::string(TORVANE_URL_MAX, 'u');
    const std::string missingDir = file("missing/a.mp4").string();
    const std::string ok = file("ok.mp4").string();
    const std::string unknownExtension = file("a.zzz").string();
    // The muxer failure quotes the path and the system's message for the missing folder.
    const std::string missingDirError =
        "cannot write " + missingDir + ": No such file or directory";
    const std::string unknownExtensionError = "no muxer for the file name " + unknownExtension;
    struct Case {
        const char* name;
        const char* url;
        const char* path;
        int expected;
        // The default member initialisers let the shorter rows leave out the trailing fields.
        const char* line = nullptr;  // logged line, or nullptr
        int width = 64;
        int height = 64;
        int fps = 20;
        int sampleRate = kSampleRate;
        int channels = kChannels;
        int videoBitrate = 700000;
    };
    const Case cases[] = {
        {"no path", nullptr, nullptr, TORVANE_ERR_ARGUMENT},
        {"path too long", nullptr, longPath.c_str(), TORVANE_ERR_ARGUMENT},
        {"path of 259 bytes", nullptr, limitPath.c_str(), TORVANE_ERR_ARGUMENT},
        {"url too long", longUrl.c_str(), ok.c_str(), TORVANE_ERR_ARGUMENT},
        {"live URL librtmp cannot parse", "torvane/tv", ok.c_str(), TORVANE_ERR_CONNECT},
        {"unwritable", nullptr, missingDir.c_str(), TORVANE_ERR_MUXER, "PrepareMp4Muxer failed"},
        {"unknown extension", nullptr, unknownExtension.c_str(), TORVANE_ERR_MUXER,
         "PrepareMp4Muxer failed"},
        // Values the muxer or the AAC encoder cannot take (fps 0 hung the muxer).
        {"fps 0", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 0},
        {"fps negative", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, -5},
        {"fps too high", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64,
         TORVANE_FPS_MAX + 1},
        {"width 0", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 0, 64},
        {"height negative", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, -2},
        {"width too large", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, TORVANE_SIZE_MAX + 1,
         64},
        {"sample rate 7999", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 20, 7999},
        {"sample rate 96001", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 20, 96001},
        {"no channels", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 20, kSampleRate,
         0},
        {"three channels", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 20,
         kSampleRate, 3},
        {"negative bit rate", nullptr, ok.c_str(), TORVANE_ERR_FORMAT, nullptr, 64, 64, 20,
         kSampleRate, kChannels, -1},
    };
    // What torvane_last_error() begins with, by case name.
    const std::map<std::string, std::string> errors = {
        {"no path", "no output path was given"},
        {"path too long", "the output path is longer than 258 bytes"},
        {"path of 259 bytes", "the output path is longer than 258 bytes"},
        {"url too long", "the URL is longer than 511 bytes"},
        {"live URL librtmp cannot parse", "the URL has no rtmp:// scheme"},
        {"unwritable", missingDirError},
        {"unknown extension", unknownExtensionError},
        {"fps 0", "the frame rate 0 is not within 1 to 240"},
        {"fps negative", "the frame rate -5 is not within 1 to 240"},
        {"fps too high", "the frame rate 241 is not within 1 to 240"},
        {"width 0", "the picture size 0x64 is not within 1 to 16384"},
        {"height negative", "the picture size 64x-2 is not within 1 to 16384"},
        {"width too large", "the picture size 16385x64 is not within 1 to 16384"},
        {"sample rate 7999", "the sample rate 7999 is not within 8000 to 96000"},
        {"sample rate 96001", "the sample rate 96001 is not within 8000 to 96000"},
        {"no channels", "the channel count 0 is not 1 or 2"},
        {"three channels", "the channel count 3 is not 1 or 2"},
        {"negative bit rate", "the video bit rate -1 is negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(torvane_init(c.width, c.height, c.videoBitrate, c.fps, kAudioBitrate,
                               c.sampleRate, c.channels, c.url, c.path),
                  c.expected);
        EXPECT_EQ(torvane::current_engine(), nullptr);
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        // Every case needs an entry in errors, so a row added to cases without its text fails here
        // instead of passing unchecked.
        ASSERT_EQ(errors.count(c.name), 1u);
        // rfind from position 0 matches only at the start, so this checks a prefix, and the engine
        // may add detail after it.
        EXPECT_EQ(std::string(torvane_last_error()).rfind(errors.at(c.name), 0), 0u)
            << torvane_last_error();
    }
    // None of the refused cases that name ok.mp4 may have created the file.
    EXPECT_FALSE(std::filesystem::exists(file("ok.mp4")));
    // A success leaves no error behind.
    ASSERT_EQ(initLocal("fine.mp4"), TORVANE_OK);
    EXPECT_STREQ(torvane_last_error(), "");
}

TEST_F(Engine, UnwritableFolderIsNamedWithTheSystemText) {
    // A folder the user may not write to. Root writes there anyway; then a
    // place that refuses even root stands in for it.
    const std::filesystem::path readOnly = file("read-only");
    std::filesystem::create_directory(readOnly);
    // The owner may read and enter the folder but not write to it.
    std::filesystem::permissions(
        readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string folder;
    std::string expected;
    // The first candidate where creating a new file fails is used, and errno from that failure
    // gives the expected text; a candidate that accepts the probe has the file removed and is
    // skipped.
    for (const std::string& candidate : {readOnly.string(), std::string("/sys")}) {
        const std::string probe = candidate + "/probe.mp4";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            continue;
        }
        folder = candidate;
        expected = std::strerror(errno);
        break;
    }
    // Write permission comes back before any skip or assertion, so the folder does not stay
    // read-only whatever happens next.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    if (folder.empty()) GTEST_SKIP() << "every candidate folder is writable";

    const std::string path = folder + "/a.mp4";
    EXPECT_EQ(torvane_init(64, 64, 700000, 20, kAudioBitrate, kSampleRate, kChannels, nullptr,
                           path.c_str()),
              TORVANE_ERR_MUXER);
    // The full text is compared: the path and the same system message the probe got.
    EXPECT_EQ(std::string(torvane_last_error()), "cannot write " + path + ": " + expected);
    EXPECT_TRUE(logged("PrepareMp4Muxer failed"));
    EXPECT_EQ(torvane::current_engine(), nullptr);
}

TEST_F(Engine, RefusedArgumentsLeaveTheRunningEngineAlone) {
    ASSERT_EQ(initLocal("keep.mp4"), TORVANE_OK);
    // Kept to show that each refusal below leaves this engine in place instead of releasing it.
    TorvaneEngine* before = torvane::current_engine();
    const std::string longPath(400, 'x');
    EXPECT_EQ(torvane_init(64, 64, 700000, 20, kAudioBitrate, kSampleRate, kChannels, nullptr,
                           longPath.c_str()),
              TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(
        torvane_init(64, 64, 700000, 20, kAudioBitrate, kSampleRate, kChannels, nullptr, nullptr),
        TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane_init(64, 64, 700000, 0, kAudioBitrate, kSampleRate, kChannels, nullptr,
                           file("zero.mp4").c_str()),
              TORVANE_ERR_FORMAT);
    EXPECT_EQ(torvane::current_engine(), before);
    // The lifecycle lock is free: the engine can still be released and made.
    torvane_release();
    EXPECT_EQ(initLocal("again.mp4"), TORVANE_OK);
}

TEST_F(Engine, BadUnitsAreRefusedAndTheEngineStaysUsable) {
    ASSERT_EQ(initLocal("bad.mp4"), TORVANE_OK);
    ASSERT_EQ(torvane_set_callback(onCallback), TORVANE_OK);
    const auto stream = units(3);
    const std::vector<uint8_t> noStartCode(100, 0x42);
    const std::vector<uint8_t> truncated(stream[0].begin(), stream[0].begin() + 6);
    // A unit padded to 60 bytes with 0x11, past the 50-byte limit in the case name, followed by
    // two short units with their own start codes.
    std::vector<uint8_t> hugeParams = {0, 0, 0, 1, 0x67};
    hugeParams.resize(60, 0x11);
    for (uint8_t b : {0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}) hugeParams.push_back(b);

    struct Case {
        const char* name;
        const uint8_t* data;
        int32_t length;
        int32_t expected;
    };
    const Case cases[] = {
        {"null data", nullptr, 10, TORVANE_ERR_ARGUMENT},
        {"negative length", stream[0].data(), -4, TORVANE_ERR_REFUSED},
        {"zero length", stream[0].data(), 0, TORVANE_ERR_REFUSED},
        {"no start code", noStartCode.data(), 100, TORVANE_ERR_REFUSED},
        {"truncated", truncated.data(), 6, TORVANE_ERR_REFUSED},
        {"parameter sets over 50 bytes", hugeParams.data(), static_cast<int32_t>(hugeParams.size()),
         TORVANE_ERR_REFUSED},
        {"later unit first", stream[1].data(), static_cast<int32_t>(stream[1].size()),
         TORVANE_ERR_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(torvane_push_video(c.data, c.length, 0), c.expected);
        // Every refusal must happen before anything is written.
        EXPECT_EQ(torvane::current_engine()->frames_written.load(), 0);
    }
    EXPECT_TRUE(logged("Not get video specinfo"));

    // A proper first unit still starts the file.
    EXPECT_EQ(torvane_push_video(stream[0].data(), static_cast<int32_t>(stream[0].size()), 0), 0);
    EXPECT_EQ(torvane::current_engine()->frames_written.load(), 1);

    // A unit larger than the held-frame buffer is refused; the held frame stays.
    std::vector<uint8_t> huge(torvane::kHeldFrameCapacity + 1, 0);
    huge[3] = 1;
    huge[4] = 0x41;
    EXPECT_EQ(torvane_push_video(huge.data(), static_cast<int32_t>(huge.size()), 50),
              TORVANE_ERR_REFUSED);
    // The next proper unit is still accepted after the refusal, and the count reaches 2.
    EXPECT_EQ(torvane_push_video(stream[1].data(), static_cast<int32_t>(stream[1].size()), 50), 0);
    EXPECT_EQ(torvane::current_engine()->frames_written.load(), 2);
    // None of these refusals is reported through the callback.
    EXPECT_TRUE(callbackCodes().empty());
}

TEST_F(Engine, AudioIsStagedAndEncodedInWholeFrames) {
    ASSERT_EQ(initLocal("stage.mp4"), TORVANE_OK);
    TorvaneEngine* e = torvane::current_engine();
    std::vector<uint8_t> block(kPcmBlock, 0);
    EXPECT_EQ(torvane_push_audio_at(nullptr, kPcmBlock, 0), TORVANE_ERR_ARGUMENT);
    // An empty block is accepted and stages nothing.
    EXPECT_EQ(torvane_push_audio_at(block.data(), 0, 0), 0);
    EXPECT_EQ(e->pcm_fill, 0);

    // 12804 bytes: one frame of 8192 encoded, 4612 staged; the next block
    // stages 17416 and encodes two frames, leaving 1032. Sound is staged
    // before any video unit arrived.
    EXPECT_EQ(torvane_push_audio_at(block.data(), kPcmBlock, 0), 0);
    EXPECT_EQ(e->pcm_fill, 4612);
    EXPECT_EQ(torvane_push_audio_at(block.data(), kPcmBlock, 100), 0);
    EXPECT_EQ(e->pcm_fill, 1032);

    // A block larger than the staging buffer is drained in one call.
    std::vector<uint8_t> big(100000, 0);
    // 1032 + 100000 = 101032 bytes in all: twelve frames of 8192 are encoded and 2728 stay staged.
    EXPECT_EQ(torvane_push_audio_at(big.data(), static_cast<uint32_t>(big.size()), 200), 0);
    EXPECT_EQ(e->pcm_fill, (1032 + 100000) % 8192);
    // 64 is 2048 samples at 32000 Hz in milliseconds; audio_ts has to stay on whole frames of it.
    EXPECT_EQ(e->audio_dur, 64);
    EXPECT_EQ(e->audio_ts % 64, 0);
    EXPECT_GT(e->audio_ts, 0);
}

TEST_F(Engine, SecondInitReleasesTheFirstEngineWithItsTrailer) {
    ASSERT_EQ(initLocal("first.mp4"), TORVANE_OK);
    const auto stream = units(3);
    // Timestamps 0, 50 and 100 for the three units.
    for (size_t i = 0; i < stream.size(); ++i) {
        ASSERT_EQ(torvane_push_video(stream[i].data(), static_cast<int32_t>(stream[i].size()),
                                     static_cast<uint32_t>(i * 50)),
                  0);
    }
    // The second init has to finish the first file, so its size and contents are read only after
    // this returns.
    ASSERT_EQ(initLocal("second.mp4"), TORVANE_OK);
    // The first file is complete: its index (moov) follows the media data.
    const auto size = std::filesystem::file_size(file("first.mp4"));
    EXPECT_GT(size, 200u);
    std::FILE* f = std::fopen(file("first.mp4").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes(size, '\0');
    ASSERT_EQ(std::fread(bytes.data(), 1, size, f), size);
    std::fclose(f);
    // Finding both strings shows that the index and the video decoder configuration reached the
    // file.
    EXPECT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_NE(bytes.find("avcC"), std::string::npos);
}

TEST_F(Engine, PushesDuringReleaseNeverTouchTheEngine) {
    // Thirty units are made once and reused by every round.
    const auto stream = units(30);
    for (int round = 0; round < 5; ++round) {
        // Each round writes its own file.
        ASSERT_EQ(initLocal("race" + std::to_string(round) + ".mp4"), TORVANE_OK);
        ASSERT_EQ(torvane_push_video(stream[0].data(), static_cast<int32_t>(stream[0].size()), 0),
                  0);
        std::atomic<bool> go{true};
        std::atomic<int> bad{0};
        std::thread video([&] {
            for (uint32_t i = 1; go; ++i) {
                // i % 29 cycles through units 1 to 29, never the first unit again, with timestamps
                // rising by 50 per push.
                const auto& u = stream[1 + i % 29];
                const int rc = torvane_push_video(u.data(), static_cast<int32_t>(u.size()), i * 50);
                // TORVANE_ERR_ARGUMENT is what a push returns once the engine is gone; any other
                // failure counts as bad.
                if (rc != 0 && rc != TORVANE_ERR_ARGUMENT) ++bad;
            }
        });
        std::thread audio([&] {
            std::vector<uint8_t> block(kPcmBlock, 0);
            while (go) {
                const int rc = torvane_push_audio(block.data(), kPcmBlock);
                if (rc != 0 && rc != TORVANE_ERR_ARGUMENT) ++bad;
            }
        });
        // 30 ms of pushing on both threads, so that the release lands while pushes are in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        torvane_release();
        // Right after the release, with both threads still pushing, a push must already find no
        // engine.
        EXPECT_EQ(torvane_push_video(stream[1].data(), static_cast<int32_t>(stream[1].size()), 0),
                  TORVANE_ERR_ARGUMENT);
        // Both threads are stopped and joined before the next round's init.
        go = false;
        video.join();
        audio.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

TEST_F(Engine, StatusStringsNameEveryCode) {
    // The codes checked are 0 through -8 without -5, plus -22; each must have a non-empty text.
    for (int code : {0, -1, -2, -3, -4, -6, -7, -8, -22}) {
        EXPECT_STRNE(torvane_status_string(code), "") << code;
    }
    // Each status has its own text, apart from the MP4 write errors'.
    std::set<std::string> texts;
    for (int code : {0, -1, -2, -3, -4, -6, -7, -8}) texts.insert(torvane_status_string(code));
    // Eight codes give eight distinct texts, and the text of -22 must be none of them.
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts.count(torvane_status_string(-22)), 0u);
}

}  // namespace
}  // namespace trevalo::test
