// The scene's picture as a full-screen window of a Wayland compositor
// (xdg-shell, shared-memory buffers in XRGB8888): drawing goes into a
// canvas, and flush() shows it. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_buffer;

class WaylandPainter {
  public:
    WaylandPainter();
    ~WaylandPainter();
    WaylandPainter(const WaylandPainter&) = delete;
    WaylandPainter& operator=(const WaylandPainter&) = delete;

    // Connects to $WAYLAND_DISPLAY and waits for the window's size; false
    // with error() telling why.
    bool open();
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void fill(uint32_t rgb, int x, int y, int w, int h);
    // Shows the canvas; waits while the compositor holds both buffers.
    bool flush();
    // Answers the compositor's events without drawing.
    bool idle();

    struct Globals;  // the display's objects

  private:
    struct Buffer {
        wl_buffer* buffer = nullptr;
        uint32_t* pixels = nullptr;
        bool busy = false;
    };
    bool makeBuffers();
    void dropBuffers();
    bool dispatch(bool wait);

    std::unique_ptr<Globals> g_;
    std::string error_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> canvas_;
    Buffer buffers_[2];
    void* map_ = nullptr;
    size_t mapBytes_ = 0;
};
