// trevalo-scene: draws a scene that changes every frame on the root window of
// an X display, for demonstrations, tests and benchmarks. With --flash the
// screen turns white and a sound starts at the same instants, at every whole
// second but each fifth (the gaps tell a shift of whole seconds apart), for
// measuring sound-to-picture sync. The sound is a beep played into the
// default sink, or with --pipe a beep written into a FIFO (s16le mono
// 48000 Hz, what module-pipe-source reads) paced by the wall clock.
//   trevalo-scene [--display :N] [--fps 30] [--seconds N]
//                 [--flash [--pipe FIFO [--silent-for S]]]
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct PulseFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
struct FifoWriter {
    int fd = -1;
    FifoWriter() = default;
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    ~FifoWriter() {
        if (fd >= 0) close(fd);
    }
};

// Sample rate of the beeps, in every mode.
constexpr int kRate = 48000;

// Whether whole second `second` of the scene's time carries a flash.
bool flashSecond(int64_t second) {
    return second >= 1 && second % 5 != 0;
}

class Painter {
  public:
    bool open(const char* display) {
        conn_.reset(xcb_connect(display, nullptr));
        if (!conn_ || xcb_connection_has_error(conn_.get())) return false;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
        gc_ = xcb_generate_id(conn_.get());
        xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
        return true;
    }
    int width() const { return screen_->width_in_pixels; }
    int height() const { return screen_->height_in_pixels; }

    void fill(uint32_t rgb, int x, int y, int w, int h) {
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                                   static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(conn_.get(), screen_->root, gc_, 1, &r);
    }
    void flush() { sync(); }

  private:
    void sync() {
        free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

// A frame of the moving scene: a background that shifts hue, a box that
// travels, and a counter bar whose length changes every frame.
void drawScene(Painter& p, int frame) {
    const int w = p.width();
    const int h = p.height();
    const uint32_t bg =
        static_cast<uint32_t>((frame * 5) % 128) << 16 | 0x20 << 8 | (frame * 3) % 128;
    p.fill(bg, 0, 0, w, h);
    const int box = std::max(16, std::min(w, h) / 6);
    p.fill(0x40e0f0, (frame * 9) % std::max(1, w - box), (frame * 4) % std::max(1, h - box), box,
           box);
    p.fill(0xf0c020, 0, h / 2, (frame * 17) % std::max(1, w), std::max(4, h / 40));
}

int usage() {
    std::fprintf(stderr,
                 "usage: trevalo-scene [--display :N] [--fps N] [--seconds N]\n"
                 "                     [--flash [--pipe FIFO [--silent-for S]]]\n");
    return 2;
}

void paint(Painter& p, bool white) {
    p.fill(white ? 0xffffff : 0x000000, 0, 0, p.width(), p.height());
    p.flush();
}

// Sample n (mono, kRate) of the flash scene's sound: a 1 kHz beep of 100 ms
// at the start of every flash second.
int16_t beepSample(int64_t n) {
    const int64_t inSecond = n % kRate;
    if (!flashSecond(n / kRate) || inSecond >= kRate / 10) return 0;
    return static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000.0 * inSecond / kRate));
}

// Whether the screen is white at sample position n: 300 ms from each beep.
bool whiteAt(int64_t n) {
    return flashSecond(n / kRate) && n % kRate < kRate * 3 / 10;
}

// Writes the beeps into a FIFO in 5 ms chunks, each once the wall clock has
// passed its last sample, as a microphone hands over what it heard. A FIFO
// without a reader (no sound server, or one that died) drops the chunk, and
// the FIFO is opened again at the next one; nothing is written during the
// first `silentFor` seconds.
int pipeFlashes(Painter& painter, const std::string& path, double silentFor,
                const std::function<bool()>& expired) {
    std::signal(SIGPIPE, SIG_IGN);
    constexpr int kChunk = kRate / 200;
    std::vector<int16_t> chunk(kChunk);
    FifoWriter fifo;
    const auto start = std::chrono::steady_clock::now();
    bool white = false;
    paint(painter, white);
    for (int64_t k = 1; !expired(); ++k) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(5000 * k));
        const int64_t first = (k - 1) * kChunk;
        if (whiteAt(k * kChunk) != white) {
            white = !white;
            paint(painter, white);
        }
        if (static_cast<double>(first) / kRate < silentFor) continue;
        for (int i = 0; i < kChunk; ++i) chunk[i] = beepSample(first + i);
        if (fifo.fd < 0) fifo.fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo.fd < 0) continue;
        const ssize_t n = write(fifo.fd, chunk.data(), chunk.size() * sizeof(int16_t));
        if (n < 0 && errno != EAGAIN) {
            close(fifo.fd);
            fifo.fd = -1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string display;
    int fps = 30;
    double seconds = 0;
    bool flash = false;
    std::string pipe;
    double silentFor = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--flash") {
            flash = true;
        } else if (i + 1 < argc && a == "--pipe") {
            pipe = argv[++i];
        } else if (i + 1 < argc && a == "--silent-for") {
            silentFor = std::atof(argv[++i]);
        } else if (i + 1 < argc && a == "--display") {
            display = argv[++i];
        } else if (i + 1 < argc && a == "--fps") {
            fps = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && a == "--seconds") {
            seconds = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    if (!pipe.empty() && !flash) return usage();
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });

    Painter painter;
    if (!painter.open(display.empty() ? nullptr : display.c_str())) {
        std::fprintf(stderr, "trevalo-scene: cannot open the display\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::function<bool()> expired = [&] {
        return g_stop || (seconds > 0 && std::chrono::steady_clock::now() - start >
                                             std::chrono::duration<double>(seconds));
    };

    if (!flash) {
        for (int frame = 0; !expired(); ++frame) {
            drawScene(painter, frame);
            painter.flush();
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1000000LL * (frame + 1) / fps));
        }
        return 0;
    }
    if (!pipe.empty()) return pipeFlashes(painter, pipe, silentFor, expired);

    // Played beeps: a continuous stream of silence with the beeps; the screen
    // is white for 300 ms from the moment a beep's first sample is being
    // played.
    constexpr int kChunk = kRate / 200;  // 5 ms
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = kChunk * 2 * 4;  // 20 ms queued at most
    attr.prebuf = kChunk * 2;
    int err = 0;
    std::unique_ptr<pa_simple, PulseFree> sound(pa_simple_new(nullptr, "trevalo-scene",
                                                              PA_STREAM_PLAYBACK, nullptr, "beeps",
                                                              &spec, nullptr, &attr, &err));
    if (!sound) {
        std::fprintf(stderr, "trevalo-scene: no sound server: %s\n", pa_strerror(err));
        return 1;
    }
    std::vector<int16_t> chunk(kChunk);
    int64_t written = 0;
    bool white = false;
    paint(painter, white);
    while (!expired()) {
        for (int i = 0; i < kChunk; ++i) chunk[i] = beepSample(written + i);
        if (pa_simple_write(sound.get(), chunk.data(), chunk.size() * 2, &err) < 0) break;
        written += kChunk;
        const pa_usec_t latency = pa_simple_get_latency(sound.get(), &err);
        const int64_t playing = written - static_cast<int64_t>(latency) * kRate / 1000000;
        if (playing < 0) continue;
        if (whiteAt(playing) != white) {
            white = !white;
            paint(painter, white);
        }
    }
    return 0;
}
