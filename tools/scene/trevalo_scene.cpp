// trevalo-scene: draws a scene that changes every frame on the root window of
// an X display, or as a full-screen window of a Wayland compositor with
// --wayland ($WAYLAND_DISPLAY), for demonstrations, tests and benchmarks.
// With --flash the screen turns white and a sound starts at the same
// instants, at every whole second but each fifth (the gaps tell a shift of
// whole seconds apart), for measuring sound-to-picture sync. The sound is a
// beep played into the default sink, or with --pipe a beep written into a
// FIFO (s16le mono 48000 Hz, what module-pipe-source reads) paced by the wall
// clock. With --still a detailed picture is shown once (on X as the root
// window's background), and nothing redraws until the program ends.
//   trevalo-scene [--display :N | --wayland] [--fps 30] [--seconds N]
//                 [--flash [--pipe FIFO [--silent-for S]] | --still]
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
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

#include "WaylandPainter.h"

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

// Where the scene draws: the root window of an X display, or a full-screen
// Wayland window.
class Painter {
  public:
    virtual ~Painter() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual void fill(uint32_t rgb, int x, int y, int w, int h) = 0;
    virtual void flush() = 0;
    // Shows a picture of the screen's size, once; `pixel(x, y)` gives
    // 0xRRGGBB. False when the screen cannot take it.
    virtual bool setBackground(const std::function<uint32_t(int, int)>& pixel) = 0;
    // Lets the display's events be handled while nothing is drawn.
    virtual void idle() {}
};

class XPainter final : public Painter {
  public:
    bool open(const char* display) {
        conn_.reset(xcb_connect(display, nullptr));
        if (!conn_ || xcb_connection_has_error(conn_.get())) return false;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
        gc_ = xcb_generate_id(conn_.get());
        xcb_create_gc(conn_.get(), gc_, screen_->root, 0, nullptr);
        return true;
    }
    int width() const override { return screen_->width_in_pixels; }
    int height() const override { return screen_->height_in_pixels; }

    void fill(uint32_t rgb, int x, int y, int w, int h) override {
        xcb_change_gc(conn_.get(), gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                                   static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(conn_.get(), screen_->root, gc_, 1, &r);
    }
    void flush() override { sync(); }

    // The picture becomes the root window's background. False when the
    // screen's format is not 32 bits per pixel at depth 24 or 32.
    bool setBackground(const std::function<uint32_t(int, int)>& pixel) override {
        xcb_connection_t* c = conn_.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        bool format32 = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == screen_->root_depth) format32 = it.data->bits_per_pixel == 32;
        }
        if (!format32 || (screen_->root_depth != 24 && screen_->root_depth != 32)) return false;
        const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        const int w = width();
        const int h = height();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen_->root_depth, pixmap, screen_->root, w, h);
        // Strips that fit one request (4 MB at most), with room for its header.
        const uint64_t maxBytes =
            std::min<uint64_t>(uint64_t{xcb_get_maximum_request_length(c)} * 4, 1 << 22) - 64;
        const int rows = static_cast<int>(std::clamp<uint64_t>(maxBytes / (uint64_t{4} * w), 1, h));
        std::vector<uint8_t> strip(static_cast<size_t>(w) * rows * 4);
        for (int y0 = 0; y0 < h; y0 += rows) {
            const int n = std::min(rows, h - y0);
            uint8_t* out = strip.data();
            for (int y = y0; y < y0 + n; ++y) {
                for (int x = 0; x < w; ++x, out += 4) {
                    const uint32_t v = pixel(x, y);
                    for (int b = 0; b < 4; ++b) out[lsbFirst ? b : 3 - b] = (v >> (8 * b)) & 0xff;
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, w, n, 0, y0, 0,
                          screen_->root_depth, static_cast<uint32_t>(w) * n * 4, strip.data());
        }
        xcb_change_window_attributes(c, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c, 0, screen_->root, 0, 0, 0, 0);
        // The window keeps the picture after the id is gone.
        xcb_free_pixmap(c, pixmap);
        sync();
        return true;
    }

  private:
    void sync() {
        free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

class WaylandScene final : public Painter {
  public:
    bool open() { return painter_.open(); }
    const std::string& error() const { return painter_.error(); }
    int width() const override { return painter_.width(); }
    int height() const override { return painter_.height(); }
    void fill(uint32_t rgb, int x, int y, int w, int h) override { painter_.fill(rgb, x, y, w, h); }
    void flush() override {
        if (!painter_.flush()) stopFor(painter_.error());
    }
    bool setBackground(const std::function<uint32_t(int, int)>& pixel) override {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) painter_.fill(pixel(x, y), x, y, 1, 1);
        flush();
        return true;
    }
    void idle() override {
        if (!painter_.idle()) stopFor(painter_.error());
    }

  private:
    static void stopFor(const std::string& why) {
        std::fprintf(stderr, "trevalo-scene: %s\n", why.c_str());
        g_stop = true;
    }
    WaylandPainter painter_;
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

// A small deterministic hash for the still picture's detail.
uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

// The still picture at (x, y) of a w x h screen: a desktop with a diagonal
// gradient, and a grid of windows with a title bar and lines of text-like
// marks in words of varying length.
uint32_t stillPixel(int x, int y, int w, int h) {
    const uint32_t r = 40 + 120 * x / std::max(1, w);
    const uint32_t g = 60 + 100 * y / std::max(1, h);
    const uint32_t b = 90 + 80 * ((x + y) % 512) / 512;
    const uint32_t desktop = r << 16 | g << 8 | b;
    constexpr int kCols = 3;
    constexpr int kRows = 2;
    constexpr int kMargin = 24;
    const int cellW = w / kCols;
    const int cellH = h / kRows;
    const int col = x / std::max(1, cellW);
    const int row = y / std::max(1, cellH);
    const int wx = x - col * cellW - kMargin;
    const int wy = y - row * cellH - kMargin;
    const int winW = cellW - 2 * kMargin;
    const int winH = cellH - 2 * kMargin;
    if (col >= kCols || row >= kRows || wx < 0 || wy < 0 || wx >= winW || wy >= winH) {
        return desktop;
    }
    const uint32_t window = static_cast<uint32_t>(row * kCols + col);
    constexpr int kTitle = 22;
    if (wy < kTitle) {
        // A title bar shaded from top to bottom, tinted per window.
        const uint32_t shade = 200 - 3 * wy;
        return (shade - 40 * (window % 3)) << 16 | shade << 8 | (shade - 20 * (window % 2));
    }
    constexpr int kLine = 14;  // a text line: 9 pixels of marks, 5 of leading
    constexpr int kGlyph = 7;  // a character cell
    const int tx = wx - 8;
    const int ty = wy - kTitle - 6;
    if (tx < 0 || ty < 0 || tx >= winW - 16 || ty % kLine >= 9) return 0xf8f8f4;
    const uint32_t line = static_cast<uint32_t>(ty / kLine) + 977 * window;
    const int cell = tx / kGlyph;
    // Words of 2 to 9 characters with one blank cell between them; lines end
    // at a length of their own.
    if (cell >= 20 + static_cast<int>(mix(line) % 90)) return 0xf8f8f4;
    int start = 0;
    for (uint32_t word = 0;; ++word) {
        const int len = 2 + static_cast<int>(mix(line * 131 + word) % 8);
        if (cell < start + len) break;
        if (cell == start + len) return 0xf8f8f4;
        start += len + 1;
    }
    const int gx = tx % kGlyph;
    const int gy = ty % kLine;
    if (gx >= kGlyph - 1) return 0xf8f8f4;
    const uint32_t glyph = mix(line * 7919 + static_cast<uint32_t>(cell));
    const bool ink = (mix(glyph + static_cast<uint32_t>(gy * 8 + gx)) & 3) == 0 ||
                     (gx == static_cast<int>(glyph % 6)) ||
                     (gy == static_cast<int>(glyph >> 8) % 9);
    return ink ? 0x202428 + (window << 4) : 0xf8f8f4;
}

int usage() {
    std::fprintf(stderr,
                 "usage: trevalo-scene [--display :N | --wayland] [--fps N] [--seconds N]\n"
                 "                     [--flash [--pipe FIFO [--silent-for S]] | --still]\n");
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
    bool wayland = false;
    int fps = 30;
    double seconds = 0;
    bool flash = false;
    bool still = false;
    std::string pipe;
    double silentFor = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--flash") {
            flash = true;
        } else if (a == "--still") {
            still = true;
        } else if (i + 1 < argc && a == "--pipe") {
            pipe = argv[++i];
        } else if (i + 1 < argc && a == "--silent-for") {
            silentFor = std::atof(argv[++i]);
        } else if (a == "--wayland") {
            wayland = true;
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
    if ((!pipe.empty() && !flash) || (still && flash) || (wayland && !display.empty()))
        return usage();
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });

    XPainter x;
    WaylandScene w;
    if (wayland && !w.open()) {
        std::fprintf(stderr, "trevalo-scene: %s\n", w.error().c_str());
        return 1;
    }
    if (!wayland && !x.open(display.empty() ? nullptr : display.c_str())) {
        std::fprintf(stderr, "trevalo-scene: cannot open the display\n");
        return 1;
    }
    Painter& painter = wayland ? static_cast<Painter&>(w) : x;
    const auto start = std::chrono::steady_clock::now();
    const std::function<bool()> expired = [&] {
        return g_stop || (seconds > 0 && std::chrono::steady_clock::now() - start >
                                             std::chrono::duration<double>(seconds));
    };

    if (still) {
        const int w = painter.width();
        const int h = painter.height();
        if (!painter.setBackground([w, h](int x, int y) { return stillPixel(x, y, w, h); })) {
            std::fprintf(stderr, "trevalo-scene: the screen is not 32 bits per pixel\n");
            return 1;
        }
        while (!expired()) {
            painter.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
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
