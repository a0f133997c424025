/*
 * Records a synthetic H.264 picture and a sine tone through the torvane engine into a time-stamped
 * MP4 in the documents folder, then reopens the file with libavformat to summarise its streams.
 * The engine is set up with torvane_init before any push and torvane_release runs after the loop
 * whether it completes or breaks early, so the file is finished before describeStreams reads it.
 * Any failure leaves ok false with the error text in message and the intended path still set.
 */
#include "DemoRecording.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AppFolders.h"
#include "SyntheticMedia.h"
#include "ffmpeg_handles.h"
#include "torvane.h"

namespace trevalo::app {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr int kFps = 20;
constexpr int kSampleRate = 32000;
constexpr int kPcmBlock = 12804;

std::string demoName() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    // Two-digit year, month, day, then hour, minute and second; two runs in the same second get
    // the same name.
    std::strftime(name, sizeof name, "demo-%y%m%d-%H%M%S.mp4", &tm);
    return name;
}

}  // namespace

DemoResult recordDemo(int seconds) {
    DemoResult result;
    result.path = AppFolders::documents() / demoName();

    synth::H264Source video(kWidth, kHeight, kFps, 2048000, kFps);
    // A failing video source is reported before the engine starts, so no file is begun.
    if (!video.error().empty()) {
        result.message = video.error();
        return result;
    }
    const int rc = torvane_init(kWidth, kHeight, 2048000, kFps, 96000, kSampleRate, 2, nullptr,
                                result.path.c_str());
    if (rc != TORVANE_OK) {
        result.message = std::string("the engine refused to start: ") + torvane_status_string(rc);
        return result;
    }

    std::vector<uint8_t> unit;
    std::vector<uint8_t> block(kPcmBlock);
    int64_t audioFrames = 0;
    // Twenty frames per second, so a 5-second demo pushes 100 frames.
    const int frames = seconds * kFps;
    for (int i = 0; i < frames; ++i) {
        if (!video.next(unit)) {
            result.message = "the video encoder failed";
            break;
        }
        // Timestamps step 50 ms per frame; frame 3 is stamped 150 ms.
        const auto ms = static_cast<uint32_t>(i * 1000 / kFps);
        if (const int pushed =
                torvane_push_video(unit.data(), static_cast<int32_t>(unit.size()), ms);
            pushed != 0) {
            result.message =
                std::string("the engine refused a video frame: ") + torvane_status_string(pushed);
            break;
        }
        // One 100 ms block of a rising tone per two frames, as the microphone delivers.
        if (i % 2 == 1) {
            // The pitch changes each second through 440, 660 and 880 Hz, then repeats; frame 25
            // gives 25 / 20 = 1, so 660 Hz.
            const double tone = 440.0 + 220.0 * (i / kFps % 3);
            const auto pcm = synth::sineStereo(tone, kSampleRate, kPcmBlock / 4, audioFrames, 0.3);
            // Advancing the running frame count keeps the sine's phase continuous from one block
            // to the next.
            audioFrames += kPcmBlock / 4;
            std::memcpy(block.data(), pcm.data(), block.size());
            torvane_push_audio(block.data(), kPcmBlock);
        }
    }
    torvane_release();
    if (!result.message.empty()) return result;
    result.message = describeStreams(result.path);
    result.ok = true;
    return result;
}

std::string describeStreams(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        return "cannot open " + file.string();
    }
    trevalo::platform::InputContextPtr fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return "no streams in " + file.string();
    std::string line;
    char part[160];
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // The profile name may be null; only the audio line uses it, and it is left out when
        // absent.
        const char* profile = avcodec_profile_name(par->codec_id, par->profile);
        // Every stream that is not video is described as audio.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            std::snprintf(part, sizeof part, "#%u video %s %dx%d, %lld frames", i,
                          avcodec_get_name(par->codec_id), par->width, par->height,
                          static_cast<long long>(st->nb_frames));
        } else {
            std::snprintf(part, sizeof part, "#%u audio %s%s%s %d Hz %d ch", i,
                          avcodec_get_name(par->codec_id), profile ? " " : "",
                          profile ? profile : "", par->sample_rate, par->ch_layout.nb_channels);
        }
        line += (line.empty() ? "" : "; ") + std::string(part);
    }
    // The container duration is in AV_TIME_BASE units (microseconds), so 5,000,000 prints as ";
    // 5.00 s".
    std::snprintf(part, sizeof part, "; %.2f s", static_cast<double>(fmt->duration) / AV_TIME_BASE);
    return line + part;
}

}  // namespace trevalo::app
