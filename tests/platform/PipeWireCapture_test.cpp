/*
 * Exercises PipeWireCapture against a private PipeWire server and a test video source that paints
 * one solid colour. A parameterised fixture runs the same tests for shared-memory buffers, for
 * DMA-BUFs, and for DMA-BUFs that name a linear modifier. Each test opens a capture on the
 * source's node and polls captureInto until the BGRA picture holds the expected colour. The tests
 * check the reported size, scaling up and down, a colour change, and the error once the source is
 * gone. A separate test checks the error text from open when no daemon runs, when the node does
 * not exist, and when the DMA-BUFs are tiled.
 */
#include "PipeWireCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChangedRows.h"
#include "PipeWireServer.h"
#include "PipeWireVideoSource.h"
#include "TestSupport.h"

namespace trevalo::platform {
namespace {

using test::PipeWireServer;
using test::PipeWireVideoSource;

struct Bgr {
    int b, g, r;
};

// libswscale's fast bilinear scaling is off by up to 3 per channel.
bool near(const uint8_t* p, Bgr c) {
    // A bound of 4 allows one step beyond that scaling error, while alpha must be exactly opaque.
    return std::abs(p[0] - c.b) <= 4 && std::abs(p[1] - c.g) <= 4 && std::abs(p[2] - c.r) <= 4 &&
           p[3] == 0xFF;
}

// Where a picture differs from `c` inside the rectangle at (x0, y0) of
// w x h and black around it; empty when it matches.
std::string mismatch(const std::vector<uint8_t>& bgra, int width, int height, Bgr c, int x0 = 0,
                     int y0 = 0, int w = -1, int h = -1) {
    // A negative w or h makes the rectangle cover the whole picture, so by default every pixel
    // must be near c.
    if (w < 0) w = width;
    if (h < 0) h = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels outside the rectangle must be black. For example, with x0=10 and w=5, only x
            // from 10 to 14 is expected to be c.
            const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            // Rows are packed at width*4 bytes with no padding, and the index is computed in
            // size_t.
            const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            if (!near(p, in ? c : Bgr{0, 0, 0})) {
                // Stops at the first bad pixel and names it, for example "pixel 3,0 is BGRA
                // 0,0,0,255".
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is BGRA " +
                       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                       std::to_string(p[2]) + "," + std::to_string(p[3]);
            }
        }
    }
    return {};
}

// The buffers a desktop hands out: PipeWire's shared memory, or DMA-BUFs
// of its own, with or without a (linear) layout named in the format.
struct BufferCase {
    const char* name;
    PipeWireVideoSource::Buffers buffers;
    // nullopt leaves the modifier out of the format, while kLinear names the linear layout
    // explicitly.
    std::optional<uint64_t> modifier;
};
void PrintTo(const BufferCase& c, std::ostream* os) {
    *os << c.name;
}
constexpr uint64_t kLinear = 0;
// Each entry becomes one instantiation of the fixture, with the test name taken from its name
// field.
const BufferCase kBufferCases[] = {
    {"SharedMemory", PipeWireVideoSource::Buffers::MemFd, std::nullopt},
    {"DmaBuf", PipeWireVideoSource::Buffers::DmaBuf, std::nullopt},
    {"LinearDmaBuf", PipeWireVideoSource::Buffers::DmaBuf, kLinear},
};

class PipeWireCaptureTest : public ::testing::TestWithParam<BufferCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error();
        source_ = std::make_unique<PipeWireVideoSource>(server_.connect(), 320, 240,
                                                        GetParam().buffers, GetParam().modifier);
        ASSERT_TRUE(source_->ok()) << source_->error();
        // The arguments are red, green and blue, so the expected BGRA pixel is Bgr{0xcc, 0x66,
        // 0x33}, the blue used below.
        source_->setColour(0x33, 0x66, 0xcc);
    }

    // Captures until the picture matches; what is left wrong then.
    std::string captureUntil(PipeWireCapture& capture, int width, int height, Bgr c) {
        // Sized for this call and zeroed, so pixels that the capture leaves unwritten read as
        // black and fail the match.
        picture_.assign(static_cast<size_t>(width) * height * 4, 0);
        std::string wrong;
        test::eventually(
            [&] {
                // A failed capture does not end the wait. Its error becomes the result only if the
                // 20 seconds run out.
                if (!capture.captureInto(picture_.data(), width, height)) {
                    wrong = "capture failed: " + capture.error();
                    return false;
                }
                // A mismatch also keeps polling, since the new colour or size may only show in a
                // later frame.
                wrong = mismatch(picture_, width, height, c);
                return wrong.empty();
            },
            std::chrono::seconds(20));
        return wrong;
    }

    PipeWireServer server_;
    std::unique_ptr<PipeWireVideoSource> source_;
    std::vector<uint8_t> picture_;
};

// The stream's frames over a remote handed out as a descriptor, as the
// portal does: at its size and scaled, the latest colour, repeated while
// no new frame comes.
TEST_P(PipeWireCaptureTest, CapturesTheLatestFrame) {
    const int fd = server_.connect();
    ASSERT_GE(fd, 0);
    std::string error;
    auto capture = PipeWireCapture::open(fd, source_->nodeId(), &error);
    // The captures below must still work after the caller has closed its descriptor.
    close(fd);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->screenWidth(), 320);
    EXPECT_EQ(capture->screenHeight(), 240);
    const Bgr blue{0xcc, 0x66, 0x33};
    EXPECT_EQ(captureUntil(*capture, 320, 240, blue), "");
    // 640x480 is twice the stream's size, so this checks upscaling, and the 160x120 capture below
    // checks downscaling.
    EXPECT_EQ(captureUntil(*capture, 640, 480, blue), "");
    ChangedRows changed;
    std::vector<uint8_t> picture(160 * 120 * 4);
    ASSERT_TRUE(capture->captureInto(picture.data(), 160, 120, &changed)) << capture->error();
    // The first capture at a new size reports all 120 rows as changed.
    EXPECT_TRUE(changed.all());
    EXPECT_EQ(changed.height(), 120);
    source_->setColour(0xee, 0x22, 0x11);
    // The old frame is repeated until the new colour arrives, hence the polling.
    EXPECT_EQ(captureUntil(*capture, 320, 240, Bgr{0x11, 0x22, 0xee}), "");
}

// A source that goes away ends the capture with a reason, the picture
// left alone; a node that does not exist sends nothing.
TEST_P(PipeWireCaptureTest, ReportsAnEndedStream) {
    std::string error;
    auto capture = PipeWireCapture::open(server_.connect(), source_->nodeId(), &error);
    ASSERT_TRUE(capture) << error;
    // Destroying the source ends the stream that the capture reads.
    source_.reset();
    std::vector<uint8_t> picture(320 * 240 * 4, 0x5a);
    std::string last;
    EXPECT_TRUE(test::eventually(
        [&] {
            // Frames still on hand may keep captures succeeding for a while, and only the first
            // failure ends the loop.
            if (capture->captureInto(picture.data(), 320, 240)) return false;
            last = capture->error();
            return true;
        },
        std::chrono::seconds(20)))
        << "the capture goes on after its source ended";
    EXPECT_EQ(last, "the screen cast ended");
}

INSTANTIATE_TEST_SUITE_P(Buffers, PipeWireCaptureTest, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipeWireCaptureOpen, SaysWhyNothingCame) {
    {
        SCOPED_TRACE("no daemon");
        test::TempDir runtime("trevalo-runtime");
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        const std::string saved = old ? old : "";
        // An empty runtime directory holds no PipeWire socket. The variable is restored after the
        // check below.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        std::string error;
        // The descriptor is -1 and the runtime directory is empty, so open finds no daemon.
        EXPECT_FALSE(PipeWireCapture::open(-1, 42, &error));
        EXPECT_EQ(error, "cannot connect to PipeWire: no PipeWire daemon is running for this user");
        if (old)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    {
        SCOPED_TRACE("no such node");
        PipeWireServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        std::string error;
        // Node 4242 does not exist on this server, so open must report the stream's failure rather
        // than wait for frames.
        EXPECT_FALSE(PipeWireCapture::open(server.connect(), 4242, &error));
        EXPECT_EQ(error, "the screen cast's PipeWire stream failed: no node available");
    }
    {
        SCOPED_TRACE("tiled DMA-BUFs");
        PipeWireServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        const uint64_t xTiled = 0x0100000000000001;  // I915_FORMAT_MOD_X_TILED
        PipeWireVideoSource source(server.connect(), 320, 240, PipeWireVideoSource::Buffers::DmaBuf,
                                   xTiled);
        ASSERT_TRUE(source.ok()) << source.error();
        std::string error;
        // The source offers only X-tiled buffers, and open refuses them with the modifier in hex.
        EXPECT_FALSE(PipeWireCapture::open(server.connect(), source.nodeId(), &error));
        EXPECT_EQ(error,
                  "the screen cast's DMA-BUF buffers cannot be read: their layout is not linear "
                  "(modifier 0x100000000000001)");
    }
}

}  // namespace
}  // namespace trevalo::platform
