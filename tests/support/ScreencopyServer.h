// A small Wayland compositor for tests, on libwayland-server in a thread of
// its own: it offers wl_shm, one output and (unless told not to) the
// wlr-screencopy manager, and copies a picture of four coloured quadrants
// into the client's buffer in the wl_shm format asked for, optionally
// bottom row first. It covers what sway does not show: every pixel format,
// inverted frames, the older protocol versions, and frames that fail or
// never come. Its socket is a path in a folder of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace trevalo::test {

class TempDir;

struct ScreencopyRgb {
    int r, g, b;
};

struct ScreencopyServerOptions {
    bool offerScreencopy = true;
    uint32_t version = 3;  // of the screencopy manager offered
    uint32_t format = 1;   // a wl_shm format; 1: XRGB8888
    int width = 64;
    int height = 48;
    bool yInvert = false;
    enum class Answer { Ready, Failed, Never };
    Answer answer = Answer::Ready;
    std::string outputName = "FAKE-1";
    // top left, top right, bottom left, bottom right
    std::array<ScreencopyRgb, 4> quadrants{
        {{200, 30, 60}, {20, 180, 90}, {40, 70, 220}, {250, 240, 10}}};
};

class ScreencopyServer {
  public:
    // Starts serving; check ok(). Test thread.
    explicit ScreencopyServer(ScreencopyServerOptions options = {});
    // Stops the thread, closing every client's connection.
    ~ScreencopyServer();
    ScreencopyServer(const ScreencopyServer&) = delete;
    ScreencopyServer& operator=(const ScreencopyServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The socket's path: a display name for WlrScreencopyCapture::open.
    const std::string& display() const { return display_; }

  private:
    struct State;
    std::unique_ptr<TempDir> dir_;
    std::string display_;
    std::string error_;
    std::unique_ptr<State> state_;  // owned by the thread while it runs
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace trevalo::test
