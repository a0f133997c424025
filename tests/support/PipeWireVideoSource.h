// A PipeWire video source for tests, as a screen-cast portal makes one: a
// driving output stream of BGRx frames of one colour, 30 a second, in
// shared-memory buffers or DMA-BUF ones, on a PipeWire thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace trevalo::test {

class PipeWireVideoSource {
  public:
    // How the frames travel: shared memory that PipeWire makes, or buffers
    // the source makes and hands out as DMA-BUFs, as a desktop does (memfds:
    // they map like linear DMA-BUFs and refuse the sync ioctl).
    enum class Buffers { MemFd, DmaBuf };

    // Connects over `remoteFd` (taken) and waits until the node exists;
    // check ok(). `modifier`: a DRM format modifier the format names.
    // Test thread.
    PipeWireVideoSource(int remoteFd, int width, int height, Buffers buffers = Buffers::MemFd,
                        std::optional<uint64_t> modifier = std::nullopt);
    // Ends the stream and the connection.
    ~PipeWireVideoSource();
    PipeWireVideoSource(const PipeWireVideoSource&) = delete;
    PipeWireVideoSource& operator=(const PipeWireVideoSource&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    uint32_t nodeId() const { return node_; }

    // The colour of the frames from the next one on. Any thread.
    void setColour(uint8_t r, uint8_t g, uint8_t b);

  private:
    struct State;
    std::unique_ptr<State> state_;
    uint32_t node_ = 0;
    std::string error_;
};

}  // namespace trevalo::test
