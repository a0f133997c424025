/*
 * Tests the live-publishing path of the engine at three depths. First, the live video and audio
 * steps run on a hand-built connected engine with no network, and the packets they queue are
 * drained and checked byte by byte across simulated reconnections. Next, URL validation and
 * connection failures run against loopback sockets and silent servers, covering the connect
 * timeout, torvane_interrupt and release. Last, full sessions publish to a local RTMP server, and
 * its recordings are read back as FLV and decoded. The fixtures derive from EngineTest, which
 * supplies the log lines, callback codes, file paths and the eventually() polling helper.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "FlvFile.h"
#include "MediaProbe.h"
#include "RtmpServer.h"
#include "SilentServer.h"
#include "SyntheticMedia.h"
#include "TorvaneEngine.h"
#include "torvane.h"
#include "torvane_rtmp.h"

namespace trevalo::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The frame size is checked against the decoded recording.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// At kFps and 50 ms per unit, kKeyInterval puts a key frame at every 20th unit (units 0, 20, 40,
// ...).
constexpr int kFps = 20;
constexpr int kKeyInterval = 20;

// ---------------------------------------------------------------------------
// The live steps on a hand-built connected engine: no network, no sender, so
// the queue shows exactly what a producer built.

const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80};
// Each of these units begins with a four-byte start code, so its third byte is 0; the payload
// check in the first test relies on this.
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xa0};
const Bytes kNonIdr = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x4c};

// Joins the parts in order; an empty list gives an empty vector.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies exactly m_nBodySize bytes, so a comparison sees the body as the step allocated it.
Bytes bodyOf(const RTMPPacket& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p.m_body);
    return Bytes(b, b + p.m_nBodySize);
}

// The engine is marked live and connected, with a fresh queue and stream id, but it never opens a
// socket; the live steps queue packets, and drain() takes them out in order.
class LiveSteps : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        e_.live = 1;
        e_.queue = std::make_unique<torvane::PacketQueue>();
        e_.connected.store(1);
        e_.stream_id.store(kStreamId);
    }

    // Every queued packet must carry this id in m_nInfoField2.
    static constexpr int32_t kStreamId = 5;

    // Pops until the queue returns an empty pointer, moving ownership of each packet to the caller
    // in queue order.
    std::vector<torvane::RtmpPacketPtr> drain() {
        std::vector<torvane::RtmpPacketPtr> out;
        while (auto p = e_.queue->pop()) out.push_back(std::move(p));
        return out;
    }

    // What torvane_reconnect leaves behind for the producers.
    void newConnection() {
        // saved_params is left alone, so the header saved on an earlier connection is still there
        // to be sent again.
        e_.video_count.store(0);
        e_.aac_header_sent = 0;
    }

    TorvaneEngine e_;
};

// A table of units drives one engine through two connections; after each unit the test checks the
// return code, the queued packet kinds, video_count, await_key and the one log line expected.
TEST_F(LiveSteps, VideoDecisionsAcrossAReconnection) {
    const Bytes first = cat({kSps, kPps, kIdr});
    // The same key picture, but behind a three-byte start code.
    const Bytes idr3 = {0, 0, 1, 0x65, 0x88, 0x80, 0x40};
    // Not Annex B: it does not begin with a start code.
    const Bytes illegal = {0x47, 0x11, 0x00, 0x00, 0x01, 0x41};
    struct Step {
        const char* name;
        bool reconnect;  // a new connection begins before this unit
        Bytes unit;
        int32_t rc;
        std::vector<uint8_t> kinds;  // per queued packet: 0 header, 0x17 key NALU, 0x27 NALU
        const char* line;            // the one line logged, or nullptr
        // The value e_.await_key must have after the step.
        uint8_t awaitKey;
    };
    // Third step: after a reconnection a non-IDR unit queues only the saved header and sets
    // await_key; further non-IDR units queue nothing until the IDR in step six clears it and logs
    // "Got key frame".
    const Step steps[] = {
        {"first unit: header, then its IDR", false, first, 0, {0, 0x17}, nullptr, 0},
        {"later unit", false, kNonIdr, 0, {0x27}, nullptr, 0},
        {"first unit after reconnection is not IDR: saved header only",
         true,
         kNonIdr,
         0,
         {0},
         "Skip none key frame",
         1},
        {"still waiting: no second header", false, kNonIdr, 0, {}, "Skip none key frame", 1},
        {"not Annex B while waiting",
         false,
         illegal,
         TORVANE_ERR_REFUSED,
         {},
         "Skip illegal bitstream data",
         1},
        {"IDR after a three-byte start code", false, idr3, 0, {0x17}, "Got key frame", 0},
        {"flowing again", false, kNonIdr, 0, {0x27}, nullptr, 0},
        {"key frame with parameter sets first after reconnection",
         true,
         first,
         0,
         {0, 0x17},
         nullptr,
         0},
        {"not Annex B while flowing", false, illegal, TORVANE_ERR_REFUSED, {}, nullptr, 0},
    };

    // Set from the first header packet seen; every later header packet must be identical to it.
    Bytes firstHeader;
    // Mirrors video_count: the packets queued since the last reconnection, header packets
    // included.
    int32_t count = 0;
    // Starts at 1000 and grows by 50 per step; each packet must carry the timestamp of its call.
    uint32_t ts = 1000;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.reconnect) {
            newConnection();
            count = 0;
        }
        // Lets the test require exactly one new log line, or none.
        const size_t linesBefore = logLines().size();
        // An exact-size heap copy: a read past the unit is an ASan error.
        const Bytes unit = s.unit;
        EXPECT_EQ(torvane_live_video(&e_, unit.data(), static_cast<int32_t>(unit.size()), ts),
                  s.rc);
        const auto packets = drain();
        // A hard assertion, so indexing s.kinds[i] below stays in range.
        ASSERT_EQ(packets.size(), s.kinds.size());
        count += static_cast<int32_t>(packets.size());
        // For example, the first step queues a header and an IDR, so count becomes 2.
        EXPECT_EQ(e_.video_count.load(), count);
        EXPECT_EQ(e_.await_key, s.awaitKey);

        for (size_t i = 0; i < packets.size(); ++i) {
            const RTMPPacket& p = *packets[i];
            const Bytes body = bodyOf(p);
            // Header and key packets alike go out as video messages with a large header on channel
            // 4.
            EXPECT_EQ(p.m_packetType, RTMP_PACKET_TYPE_VIDEO);
            EXPECT_EQ(p.m_headerType, RTMP_PACKET_SIZE_LARGE);
            EXPECT_EQ(p.m_nChannel, 4);
            EXPECT_EQ(p.m_nInfoField2, kStreamId);
            EXPECT_EQ(p.m_nTimeStamp, ts);
            // The payload comparison below starts at index 9.
            ASSERT_GE(body.size(), 9u);
            // Kind 0 is the sequence header: 0x17 then 0x00.
            if (s.kinds[i] == 0) {
                EXPECT_EQ(body[0], 0x17);
                EXPECT_EQ(body[1], 0x00);
                // The saved header of a reconnection repeats the first one.
                if (firstHeader.empty()) firstHeader = body;
                EXPECT_EQ(body, firstHeader);
            } else {
                // Picture packets start with 0x17 or 0x27, then 0x01.
                EXPECT_EQ(body[0], s.kinds[i]);
                EXPECT_EQ(body[1], 0x01);
                // The payload is the unit (after the parameter sets) without
                // its leading start code.
                const Bytes& nal = s.unit == first ? kIdr : s.unit;
                // The start-code length comes from the third byte: idr3 has 1 there (3 bytes),
                // kIdr and kNonIdr have 0 (4 bytes).
                const size_t sc = nal[2] == 1 ? 3 : 4;
                // For example, the 8-byte kNonIdr gives a 13-byte body: 9 bytes of packet header,
                // then its last 4 bytes.
                EXPECT_EQ(Bytes(body.begin() + 9, body.end()), Bytes(nal.begin() + sc, nal.end()));
            }
        }
        // Each step must log its expected line exactly once and nothing else.
        const auto lines = logLines();
        if (s.line) {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_EQ(lines.back(), s.line);
        } else {
            EXPECT_EQ(lines.size(), linesBefore);
        }
        ts += 50;
    }
    // The SPS and PPS as they came, then an added start code.
    EXPECT_EQ(Bytes(e_.saved_params, e_.saved_params + e_.saved_params_len),
              cat({kSps, kPps, {0, 0, 0, 1}}));
    // SPS size 7, PPS size 4 plus the 0x00 of the four-byte start code after it.
    EXPECT_EQ(firstHeader.size(), 16u + 7 + 5);
}

// Units shorter than a start code plus a NAL header byte, and zero lengths, must be dropped with
// no packet, no count change and no log line, both while flowing and while waiting for a key
// frame.
TEST_F(LiveSteps, UnitsTooShortForANalHeaderAreDroppedInEveryState) {
    const Bytes shortUnits[] = {
        {0}, {0, 0}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0}, {0x65},
    };
    const Bytes first = cat({kSps, kPps, kIdr});
    // The first pass leaves the engine flowing; the second leaves it waiting for a key frame.
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "waiting for a key frame" : "flowing");
        newConnection();
        // Cleared so that the priming unit saves its parameter sets afresh on each pass.
        e_.saved_params_len = 0;
        // Priming unit: queues a header and an IDR, so the engine is flowing.
        ASSERT_EQ(torvane_live_video(&e_, first.data(), static_cast<int32_t>(first.size()), 0), 0);
        if (waiting) {
            newConnection();
            // After the reset a non-IDR unit queues the saved header and starts the wait; 8 is
            // kNonIdr's size.
            ASSERT_EQ(torvane_live_video(&e_, kNonIdr.data(), 8, 50), 0);  // saved header
            ASSERT_EQ(e_.await_key, 1);
        }
        // Discards the priming packets, so the emptiness check below sees only what the short
        // units produced.
        drain();
        const int32_t count = e_.video_count.load();
        const size_t lines = logLines().size();
        for (const Bytes& u : shortUnits) {
            const Bytes unit = u;  // exact size on the heap
            EXPECT_EQ(torvane_live_video(&e_, unit.data(), static_cast<int32_t>(unit.size()), 100),
                      0);
            // A length of 0 with a valid pointer must be dropped as well.
            EXPECT_EQ(torvane_live_video(&e_, unit.data(), 0, 100), 0);
        }
        EXPECT_TRUE(drain().empty());
        EXPECT_EQ(e_.video_count.load(), count);
        // Unlike a skipped non-IDR unit, a short unit is dropped without a log line.
        EXPECT_EQ(logLines().size(), lines);
    }
}

// The AAC sequence header must go out before the first frame of each connection and not again, and
// nothing is queued while disconnected or for an empty frame.
TEST_F(LiveSteps, AudioSequenceHeaderOncePerConnection) {
    const Bytes asc = {0x2b, 0x10, 0x88, 0x00};
    // The engine's asc buffer is filled directly, as if configured.
    std::memcpy(e_.asc, asc.data(), asc.size());
    e_.asc_len = static_cast<int32_t>(asc.size());
    const Bytes frame = {0x21, 0x1a, 0x4c, 0x9e, 0x00, 0x07};
    struct Step {
        const char* name;
        bool connected;
        bool reconnect;
        int32_t length;
        int32_t audioTs;
        std::vector<uint8_t> kinds;  // 0x00 sequence header, 0x01 raw frame
    };
    // The header flag survives the empty frame and the lost connection; only newConnection clears
    // it, so the last step queues the header again.
    const Step steps[] = {
        {"first frame: header and frame", true, false, 6, 0, {0x00, 0x01}},
        {"next frame only", true, false, 6, 64, {0x01}},
        {"empty frame", true, false, 0, 128, {}},
        {"connection lost", false, false, 6, 128, {}},
        {"new connection: header again", true, true, 6, 192, {0x00, 0x01}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The last step stores 1 before newConnection resets the header flag.
        e_.connected.store(s.connected ? 1 : 0);
        if (s.reconnect) newConnection();
        // The queued packets take their timestamp from audio_ts.
        e_.audio_ts = s.audioTs;
        torvane_live_audio(&e_, frame.data(), s.length);
        const auto packets = drain();
        ASSERT_EQ(packets.size(), s.kinds.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            const RTMPPacket& p = *packets[i];
            EXPECT_EQ(p.m_packetType, RTMP_PACKET_TYPE_AUDIO);
            EXPECT_EQ(p.m_headerType, RTMP_PACKET_SIZE_LARGE);
            EXPECT_EQ(p.m_nChannel, 4);
            EXPECT_EQ(p.m_nInfoField2, kStreamId);
            EXPECT_EQ(p.m_nTimeStamp, static_cast<uint32_t>(s.audioTs));
            // Each body is 0xaf, the kind byte, then the payload: a 6-byte header body for asc, an
            // 8-byte body for the frame.
            const Bytes payload = s.kinds[i] == 0 ? asc : frame;
            EXPECT_EQ(bodyOf(p), cat({{0xaf, s.kinds[i]}, payload}));
        }
    }
}

// ---------------------------------------------------------------------------
// URLs that must not reach the network.

class Socket {
  public:
    // Bound to a loopback port chosen by the kernel; listening when asked.
    explicit Socket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Port 0 lets the kernel choose a port; getsockname reads the chosen one back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The && chain stops at the first failure; if bind fails, addr.sin_port stays 0 and so
        // does port_.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
              (!listening || listen(fd_, 4) == 0);
        port_ = ntohs(addr.sin_port);
    }
    // Copying is deleted, so each descriptor is closed exactly once.
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // True when a connection waits to be accepted.
    bool pending() const {
        // On a listening socket, readability means a connection waits in the accept queue; a 100
        // ms timeout or an error gives false.
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 100) > 0;
    }

  private:
    int fd_;
    int port_ = 0;
    bool ok_ = false;
};

// Every URL must fail in torvane_init without leaving an engine, and fail in torvane_connect with
// its own code, without any connection reaching the listener.
TEST_F(EngineTest, LiveUrlsThatAreRefusedOrUnreachable) {
    const Socket listener(true);
    // A connection to this port is refused.
    const Socket closed(false);  // bound, not listening: a connection is refused
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(closed.ok());
    const std::string port = std::to_string(listener.port());
    const std::string at = "rtmp://127.0.0.1:" + port;
    const std::string closedAt = "127.0.0.1:" + std::to_string(closed.port());
    // One expected text shared by every malformed-port case.
    const std::string noPort = "the port in the URL is not a number from 1 to 65535";
    struct Case {
        std::string url;
        int32_t connect;
        std::string error;  // the last error contains this
    };
    const Case cases[] = {
        {at + "/live/tv", TORVANE_CONNECT_REFUSED, "the URL must contain \"torvane\" and \"tv\""},
        {at + "/torvane/stream", TORVANE_CONNECT_REFUSED,
         "the URL must contain \"torvane\" and \"tv\""},
        {"torvane/tv", TORVANE_CONNECT_REFUSED, "the URL has no rtmp:// scheme"},
        {"127.0.0.1:" + port + "/torvane/tv", TORVANE_CONNECT_REFUSED,
         "the URL has no rtmp:// scheme"},
        {"http://127.0.0.1:" + port + "/torvane/tv", TORVANE_CONNECT_REFUSED,
         "the URL has no rtmp:// scheme"},
        {"rtmp:///torvane/tv", TORVANE_CONNECT_REFUSED, "the URL has no host"},
        // librtmp takes these for its default port 1935, or cuts them short.
        {"rtmp://127.0.0.1:99999/torvane/tv", TORVANE_CONNECT_REFUSED, noPort},
        {"rtmp://127.0.0.1:0/torvane/tv", TORVANE_CONNECT_REFUSED, noPort},
        {"rtmp://127.0.0.1:/torvane/tv", TORVANE_CONNECT_REFUSED, noPort},
        {at + "x/torvane/tv", TORVANE_CONNECT_REFUSED, noPort},
        {"rtmp://127.0.0.1:-" + port + "/torvane/tv", TORVANE_CONNECT_REFUSED, noPort},
        {at + "/torvane/tv socks=127.0.0.1:" + port, TORVANE_CONNECT_REFUSED,
         "the URL's socks option is not supported"},
        {"rtmp://" + closedAt + "/torvane/tv", TORVANE_CONNECT_TIMEDOUT,
         "nothing listens at " + closedAt + " (connection refused)"},
        // Not found, or on a machine whose name server is slow, not looked up
        // in time: either way the text names the host.
        {"rtmp://nohost.invalid:" + port + "/torvane/tv", TORVANE_CONNECT_TIMEDOUT,
         "the host \"nohost.invalid\""},
    };
    // Each case runs both the public init path and the engine-level connect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(torvane_init(kWidth, kHeight, 700000, kFps, kAudioBitrate, kSampleRate, kChannels,
                               c.url.c_str(), file("unused.flv").c_str()),
                  TORVANE_ERR_CONNECT);
        // A failed init must leave no current engine behind.
        EXPECT_EQ(torvane::current_engine(), nullptr);
        EXPECT_NE(std::string(torvane_last_error()).find(c.error), std::string::npos)
            << torvane_last_error();
        // The same error text also appears in the log, after the "Connection failed: " prefix.
        EXPECT_TRUE(logged("Connection failed: " + std::string(torvane_last_error())));

        TorvaneEngine e;
        std::strcpy(e.url, c.url.c_str());
        // URLs rejected before any network work give TORVANE_CONNECT_REFUSED; a refused or
        // unresolvable target gives TORVANE_CONNECT_TIMEDOUT.
        EXPECT_EQ(torvane_connect(&e), c.connect);
        EXPECT_EQ(e.rtmp, nullptr);
        EXPECT_NE(std::string(torvane_last_error()).find(c.error), std::string::npos)
            << torvane_last_error();
        // Checked after every case: even URLs that name the listener's port must be rejected
        // before a connection is made.
        EXPECT_FALSE(listener.pending());
    }
    // With no engine to act on, both calls return TORVANE_ERR_ARGUMENT, and no callback is ever
    // made.
    EXPECT_EQ(torvane_connect(nullptr), TORVANE_ERR_ARGUMENT);
    EXPECT_EQ(torvane_resume(), TORVANE_ERR_ARGUMENT);
    EXPECT_TRUE(callbackCodes().empty());
}

// ---------------------------------------------------------------------------
// Servers that never answer: the attempt ends at the connect timeout, or at
// once on torvane_interrupt.

using Mode = SilentServer::Mode;
using Clock = std::chrono::steady_clock;

// Open descriptors of this process.
int openFds() {
    // Only the difference between two counts is used, so any descriptor the directory iteration
    // itself opens cancels out.
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// TearDown restores the default timeout, so the 1 s and 60 s limits set here do not leak into
// later tests.
class Unanswered : public EngineTest {
  protected:
    void TearDown() override {
        torvane_set_connect_timeout(TORVANE_CONNECT_TIMEOUT_DEFAULT);
        EngineTest::TearDown();
    }

    // torvane_init on its own thread; the last error it left there.
    struct Init {
        // rc, the last error and the time taken by one torvane_init call.
        int32_t rc = 0;
        std::string error;
        Clock::duration took{};
    };
    Init initOn(const std::string& url) {
        Init out;
        // Times the call; the last error is read on the same thread right after it returns.
        const auto t0 = Clock::now();
        out.rc = torvane_init(kWidth, kHeight, 700000, kFps, kAudioBitrate, kSampleRate, kChannels,
                              url.c_str(), file("unused.flv").c_str());
        out.took = Clock::now() - t0;
        out.error = torvane_last_error();
        return out;
    }
};

// Zero, negative values and values above the maximum are refused; both ends of the range are
// accepted.
TEST_F(Unanswered, ConnectTimeoutTakesItsRange) {
    const struct {
        int32_t seconds;
        int32_t rc;
    } cases[] = {
        {0, TORVANE_ERR_ARGUMENT},
        {-1, TORVANE_ERR_ARGUMENT},
        {TORVANE_CONNECT_TIMEOUT_MAX + 1, TORVANE_ERR_ARGUMENT},
        {TORVANE_CONNECT_TIMEOUT_MIN, TORVANE_OK},
        {TORVANE_CONNECT_TIMEOUT_MAX, TORVANE_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(torvane_set_connect_timeout(c.seconds), c.rc) << c.seconds;
    }
}

// One server accepts TCP connections but never answers the handshake; the other never completes
// the TCP connection. Both must end at the 1 s limit with the same error.
TEST_F(Unanswered, AttemptEndsAtTheConnectTimeout) {
    const int fds = openFds();
    for (const Mode mode : {Mode::kAccepts, Mode::kBacklogFull}) {
        SCOPED_TRACE(mode == Mode::kAccepts ? "no RTMP handshake" : "no TCP connection");
        SilentServer server(mode);
        ASSERT_EQ(server.error(), "");
        ASSERT_EQ(torvane_set_connect_timeout(1), TORVANE_OK);
        const Init init = initOn(server.url());
        EXPECT_EQ(init.rc, TORVANE_ERR_CONNECT);
        // The error names the address, the port and the limit in seconds.
        EXPECT_EQ(init.error, "the server at 127.0.0.1:" + std::to_string(server.port()) +
                                  " did not answer within 1 s");
        EXPECT_EQ(torvane::current_engine(), nullptr);
        // A bound against hangs: librtmp alone waits 30 s for the handshake.
        EXPECT_LT(init.took, 10s);
        if (mode == Mode::kAccepts) {
            // Exactly one TCP connection: the attempt is not retried within the limit.
            EXPECT_EQ(server.accepted(), 1);
        }
    }
    // Neither the librtmp handle nor a socket is left behind.
    EXPECT_EQ(openFds(), fds);
}

// Interrupts from a signal handler, as a host's SIGINT handler makes them.
void interruptOnSignal(int) {
    // Called from inside a signal handler, so this test requires torvane_interrupt to be usable
    // there.
    torvane_interrupt();
}

TEST_F(Unanswered, InterruptEndsTheAttemptAtOnce) {
    // sa_flags stays zero (no SA_RESTART), so a system call the signal interrupts returns instead
    // of being restarted.
    struct sigaction action {};
    action.sa_handler = interruptOnSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // The previous action is kept and restored after the cases.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // kBefore raises the interrupt before the connecting thread starts.
    enum class From { kThread, kSignal, kBefore };
    const struct {
        const char* name;
        Mode mode;
        From from;
    } cases[] = {
        {"another thread, during the handshake", Mode::kAccepts, From::kThread},
        {"a signal handler, during the handshake", Mode::kAccepts, From::kSignal},
        {"another thread, during the TCP connection", Mode::kBacklogFull, From::kThread},
        {"a signal handler, during the TCP connection", Mode::kBacklogFull, From::kSignal},
        {"before the attempt", Mode::kAccepts, From::kBefore},
    };
    // The descriptor count before any case; all cases together must leave it unchanged.
    const int fds = openFds();
    // Only an interrupt can end these attempts within the bound below.
    ASSERT_EQ(torvane_set_connect_timeout(60), TORVANE_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentServer server(c.mode);
        ASSERT_EQ(server.error(), "");
        // A pending interrupt must end the next attempt before it makes any connection.
        if (c.from == From::kBefore) torvane_interrupt();
        Init init;
        std::atomic<bool> done{false};
        // The attempt runs on its own thread so this thread can interrupt it.
        std::thread connecting([&] {
            init = initOn(server.url());
            done = true;
        });
        // Waiting for the accept puts the interrupt inside the RTMP handshake rather than the TCP
        // connection.
        if (c.mode == Mode::kAccepts && c.from != From::kBefore) {
            EXPECT_TRUE(eventually([&] { return server.accepted() == 1; }, 10s));
        } else if (c.from != From::kBefore) {
            std::this_thread::sleep_for(100ms);  // into the connection request, most likely
        }
        if (c.from == From::kThread) torvane_interrupt();
        // Repeated: a signal that lands before the attempt began is seen by
        // its first check, one that lands later ends it.
        while (c.from == From::kSignal && !eventually([&] { return done.load(); }, 100ms)) {
            // pthread_kill sends the signal to the connecting thread itself, so the handler runs
            // on the thread making the attempt.
            pthread_kill(connecting.native_handle(), SIGUSR1);
        }
        connecting.join();
        // All five cases end the same way: interrupted, with this text, well within the 60 s
        // limit.
        EXPECT_EQ(init.rc, TORVANE_ERR_INTERRUPTED);
        EXPECT_EQ(init.error, "the connection attempt was interrupted");
        EXPECT_LT(init.took, 10s);
        EXPECT_EQ(torvane::current_engine(), nullptr);
        if (c.from == From::kBefore) {
            // An interrupt raised before the attempt ends it before it connects.
            EXPECT_EQ(server.accepted(), 0);
        }
    }
    EXPECT_EQ(openFds(), fds);
    ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);

    // The interrupt ended with the torvane_init it ended: the next attempt
    // runs to its time limit.
    SilentServer server(Mode::kAccepts);
    ASSERT_EQ(server.error(), "");
    // The pending interrupt was used up by the attempt it ended, so this attempt runs to the 1 s
    // limit.
    ASSERT_EQ(torvane_set_connect_timeout(1), TORVANE_OK);
    const Init init = initOn(server.url());
    EXPECT_EQ(init.rc, TORVANE_ERR_CONNECT);
    EXPECT_NE(init.error.find("did not answer within 1 s"), std::string::npos) << init.error;
}

// An engine whose release begins while its connect is in the handshake must end that attempt at
// once, with its own code and text.
TEST_F(Unanswered, ReleaseEndsAReconnectionAttempt) {
    // The sender's attempt in torvane_reconnect, on an engine whose release
    // has begun.
    SilentServer server(Mode::kAccepts);
    ASSERT_EQ(server.error(), "");
    ASSERT_EQ(torvane_set_connect_timeout(60), TORVANE_OK);
    // A bare engine, never initialised, with only its URL set; torvane_connect runs on the sender
    // thread.
    TorvaneEngine e;
    std::strcpy(e.url, server.url().c_str());
    int32_t rc = 0;
    std::string error;
    std::thread sender([&] {
        rc = torvane_connect(&e);
        error = torvane_last_error();
    });
    // Waiting for the accept puts the release inside the handshake.
    EXPECT_TRUE(eventually([&] { return server.accepted() == 1; }, 10s));
    const auto t0 = Clock::now();
    // stop is set first, then torvane::signal wakes the engine; the attempt must end well inside
    // the 60 s limit set above.
    e.stop.store(1);
    torvane::signal(&e);
    sender.join();
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_EQ(rc, TORVANE_CONNECT_INTERRUPTED);
    EXPECT_EQ(error, "the connection attempt was ended by the engine's release");
    // The interrupted attempt leaves no librtmp handle on the engine.
    EXPECT_EQ(e.rtmp, nullptr);
}

// ---------------------------------------------------------------------------
// Publishing to nginx.

// The AAC sequence headers at the start of a recording's audio tags, all
// equal; 0 when the first tag is not one.
size_t audioHeaders(const std::vector<FlvTag>& audio) {
    // For example, two equal headers followed by raw frames give 2, and a first tag whose second
    // byte is not 0x00 gives 0.
    size_t n = 0;
    while (n < audio.size() && audio[n].body.size() >= 2 && audio[n].body[1] == 0x00 &&
           audio[n].body == audio[0].body) {
        ++n;
    }
    return n;
}

// Each test gets a running server and a fresh loss list; TearDown releases the engine before
// stopping the server, so nothing is still sending when the server goes away.
class Live : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        {
            // losses_ is static because the static callback fills it, so it is cleared here for
            // each test.
            std::lock_guard lock(lossLock_);
            losses_.clear();
        }
        ASSERT_EQ(source_.error(), "");
        ASSERT_TRUE(server_.start()) << server_.error();
    }

    void TearDown() override {
        torvane_release();
        server_.stop();
        EngineTest::TearDown();
    }

    // `options`: librtmp options appended to the URL (" timeout=1").
    int32_t init(const std::string& options = "") {
        // librtmp options follow the URL after a space.
        const std::string url = server_.url() + options;
        const int32_t rc = torvane_init(kWidth, kHeight, 700000, kFps, kAudioBitrate, kSampleRate,
                                        kChannels, url.c_str(), file("unused.flv").c_str());
        // The callback is installed only after a successful init, which must leave the last error
        // empty.
        if (rc == TORVANE_OK) {
            EXPECT_STREQ(torvane_last_error(), "");
            torvane_set_callback(onLiveCallback);
        }
        return rc;
    }

    // As onCallback; for code 0 also keeps the last error the sender thread
    // holds in the callback.
    static void onLiveCallback(int32_t code) {
        // For code 0 the last error is read inside the callback, on the thread that makes the
        // call.
        if (code == 0) {
            std::lock_guard lock(lossLock_);
            losses_.emplace_back(torvane_last_error());
        }
        onCallback(code);
    }

    static std::vector<std::string> losses() {
        std::lock_guard lock(lossLock_);
        return losses_;
    }

    // Pushes the next unit stamped 50 ms after the previous one; returns how
    // long the call took.
    std::chrono::nanoseconds pushUnit() {
        // Fills unit_ with the next access unit of the synthetic H.264 stream.
        EXPECT_TRUE(source_.next(unit_));
        const auto t0 = std::chrono::steady_clock::now();
        // The timestamp is units_ * 50, so unit 0 goes at 0 ms and unit 20 at 1000 ms.
        EXPECT_EQ(torvane_push_video(unit_.data(), static_cast<int32_t>(unit_.size()),
                                     static_cast<uint32_t>(units_ * 50)),
                  0);
        const auto t1 = std::chrono::steady_clock::now();
        ++units_;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0);
    }

    // One 12804-byte block of a 440 Hz sine.
    void pushAudioBlock() {
        // Four bytes per stereo frame: a 12804-byte block is 3201 frames.
        const int frames = kPcmBlock / 4;
        // audioFrames_ is passed as the starting frame, so consecutive blocks continue the same
        // sine.
        const auto pcm = synth::sineStereo(440.0, kSampleRate, frames, audioFrames_);
        audioFrames_ += frames;
        Bytes bytes(kPcmBlock);
        std::memcpy(bytes.data(), pcm.data(), bytes.size());
        EXPECT_EQ(torvane_push_audio(bytes.data(), kPcmBlock), 0);
    }

    static bool hasCodes(const std::vector<int>& codes) {
        const auto got = callbackCodes();
        // The codes must appear as a contiguous run in order: {1, 0} matches 1, 0, 2, 1 but not 1,
        // 2, 0.
        return std::search(got.begin(), got.end(), codes.begin(), codes.end()) != got.end();
    }

    // Waits until the sender has taken every queued packet.
    static bool drained() {
        // Needs a current engine; polls the queue for up to 10 s.
        return eventually([] { return torvane::current_engine()->queue->size() == 0; }, 10s);
    }

    static inline std::mutex lossLock_;
    // Guarded by lossLock_, because the callback appends to it while the test thread reads it.
    static inline std::vector<std::string> losses_;  // lossLock_
    RtmpServer server_;
    // Produces a key frame every kKeyInterval units at the fixture's size and rate.
    synth::H264Source source_{kWidth, kHeight, kFps, 300000, kKeyInterval};
    Bytes unit_;
    int units_ = 0;
    int64_t audioFrames_ = 0;
};

// Publishes three seconds of video and audio, then checks the server's single recording tag by tag
// and by decoding it.
TEST_F(Live, PublishedStreamIsRecordedAsPlayableFlv) {
    ASSERT_EQ(init(), TORVANE_OK);
    const TorvaneEngine* e = torvane::current_engine();
    // Copied before release, because the engine is gone afterwards.
    const Bytes asc(e->asc, e->asc + e->asc_len);
    constexpr int kUnits = 60;  // three seconds, three key frames
    for (int i = 0; i < kUnits; ++i) {
        pushUnit();
        // One audio block for every second unit: 30 blocks for 60 units.
        if (i % 2 == 1) pushAudioBlock();
    }
    ASSERT_TRUE(drained());
    ASSERT_TRUE(eventually([] { return hasCodes({1}); }, 10s));
    // Releasing and then stopping the server finishes the recording before it is read.
    torvane_release();
    server_.stop();
    EXPECT_EQ(callbackCodes(), std::vector<int>{1});

    const auto files = server_.recordings();
    ASSERT_EQ(files.size(), 1u) << server_.log();
    const FlvFile flv = readFlv(files[0]);
    ASSERT_EQ(flv.error, "");
    const auto video = flv.of(9);
    const auto audio = flv.of(8);
    // One sequence-header tag, then one tag per unit; FLV tag type 9 is video and 8 is audio.
    ASSERT_EQ(video.size(), 1u + kUnits);
    ASSERT_GE(audio.size(), 2u);

    // Sequence headers first, then the access units in order with their times.
    // (nginx records the AAC header it keeps for subscribers as well as ours.)
    EXPECT_EQ(Bytes(video[0].body.begin(), video[0].body.begin() + 2), (Bytes{0x17, 0x00}));
    const size_t headers = audioHeaders(audio);
    ASSERT_GE(headers, 1u);
    EXPECT_EQ(audio[0].body, cat({{0xaf, 0x00}, asc}));
    for (int i = 0; i < kUnits; ++i) {
        const FlvTag& t = video[1 + i];
        SCOPED_TRACE(i);
        // Units 0, 20 and 40 are key frames.
        EXPECT_EQ(t.body[0], i % kKeyInterval == 0 ? 0x17 : 0x27);
        EXPECT_EQ(t.body[1], 0x01);
        EXPECT_EQ(t.timestamp, static_cast<uint32_t>(i * 50));
    }
    ASSERT_GT(audio.size(), headers);
    for (size_t k = headers; k < audio.size(); ++k) {
        EXPECT_EQ(audio[k].body[0], 0xaf);
        EXPECT_EQ(audio[k].body[1], 0x01);
        // Raw frames are stamped 64 ms apart, counted from the first tag after the headers: the
        // second raw frame is at 128.
        EXPECT_EQ(audio[k].timestamp, (k - headers) * 64) << k;
    }

    const ProbedFile probe = probeFile(files[0].string());
    ASSERT_EQ(probe.error, "");
    const int v = probe.streamOf("h264");
    const int a = probe.streamOf("aac");
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(probe.streams[v].width, kWidth);
    EXPECT_EQ(probe.streams[v].height, kHeight);
    EXPECT_EQ(probe.streams[a].channels, kChannels);
    EXPECT_EQ(probe.decodeErrors, 0);
    // Every unit pushed decodes, with no errors.
    EXPECT_EQ(probe.decodedVideoFrames, kUnits);
    EXPECT_EQ(probe.decodedAudioFrames, static_cast<int>(audio.size() - headers));
}

// The server is stopped mid-stream and started again; the engine must report the loss, queue
// nothing while lost, resume on request, and begin the new connection with the saved header and an
// IDR picture.
TEST_F(Live, ServerRestartIsReportedAndResumedAtTheNextKeyFrame) {
    // A SIGPIPE from a write to the dead server would end this test.
    struct sigaction pipe {};
    // The disposition is only read, and it must still be the default, so the engine itself has to
    // keep writes to a closed socket from raising SIGPIPE.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    ASSERT_EQ(pipe.sa_handler, SIG_DFL);

    ASSERT_EQ(init(), TORVANE_OK);
    TorvaneEngine* e = torvane::current_engine();
    std::atomic<bool> audioRuns{true};
    // Audio is pushed from its own thread every 20 ms, alongside the video pushes.
    std::thread audio([&] {
        while (audioRuns) {
            pushAudioBlock();
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto pace = [] { std::this_thread::sleep_for(5ms); };
    // A cap of 2000 units keeps every loop below from running forever if a callback never comes.
    const auto bounded = [this] { return units_ < 2000; };

    // At least 30 units, and the first code 1, before the server goes away.
    while (bounded() && (units_ < 30 || !hasCodes({1}))) {
        pushUnit();
        pace();
    }
    server_.stop();
    std::chrono::nanoseconds longest{0};
    // Pushes until the loss is reported, keeping the slowest push seen.
    while (bounded() && !hasCodes({0})) {
        longest = std::max(longest, pushUnit());
        pace();
    }
    ASSERT_TRUE(hasCodes({1, 0}));
    // While lost, nothing is queued: video is dropped, audio not queued.
    const size_t queued = e->queue->size();
    for (int i = 0; i < 10; ++i) {
        longest = std::max(longest, pushUnit());
        pace();
    }
    EXPECT_EQ(e->queue->size(), queued);

    ASSERT_TRUE(server_.start()) << server_.error();
    // Resume right after a key frame: the first units of the new connection
    // are then not key frames.
    while (bounded() && units_ % kKeyInterval != 1) {
        longest = std::max(longest, pushUnit());
        pace();
    }
    ASSERT_EQ(torvane_resume(), TORVANE_OK);
    // Pushes until the callback run 1, 0, 2, 1 appears, which follows the resume.
    while (bounded() && !hasCodes({1, 0, 2, 1})) {
        longest = std::max(longest, pushUnit());
        pace();
    }
    const int resumedAt = units_;
    // Another key interval plus 10 units, so the new connection receives at least one key frame
    // after its first units.
    while (bounded() && units_ < resumedAt + kKeyInterval + 10) {
        pushUnit();
        pace();
    }
    audioRuns = false;
    audio.join();
    // The queue must be empty before release, so the recording holds everything that was pushed.
    ASSERT_TRUE(drained());
    torvane_release();
    server_.stop();

    // Exactly these codes, in this order, for the whole test.
    EXPECT_EQ(callbackCodes(), (std::vector<int>{1, 0, 2, 1}));
    // Exactly one loss, with this text.
    EXPECT_EQ(losses(), std::vector<std::string>{"the connection to the server was lost"});
    EXPECT_TRUE(logged("Skip none key frame"));
    // A bound on blocking, not a speed measurement: pushes never wait for
    // the network.
    EXPECT_LT(longest, 200ms);
    std::printf("longest torvane_push_video during the outage: %lld ns\n",
                static_cast<long long>(longest.count()));

    const auto files = server_.recordings();
    // One recording per connection.
    ASSERT_EQ(files.size(), 2u) << server_.log();
    const FlvFile before = readFlv(files[0]);
    const FlvFile after = readFlv(files[1]);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(after.error, "");
    const auto video = after.of(9);
    const auto audioTags = after.of(8);
    ASSERT_GE(video.size(), 12u);
    ASSERT_GE(audioTags.size(), 2u);
    // The saved sequence header, then an IDR picture.
    EXPECT_EQ(video[0].body, before.of(9).at(0).body);
    EXPECT_EQ(Bytes(video[1].body.begin(), video[1].body.begin() + 2), (Bytes{0x17, 0x01}));
    EXPECT_GE(audioHeaders(audioTags), 1u);
    // The new connection's first audio tag repeats the first recording's first audio tag.
    EXPECT_EQ(audioTags[0].body, before.of(8).at(0).body);

    const ProbedFile probe = probeFile(files[1].string());
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.decodeErrors, 0);
    // Every video tag except the header decodes.
    EXPECT_EQ(probe.decodedVideoFrames, static_cast<int>(video.size()) - 1);
}

// After a loss with no resume, torvane_release must return without connecting to the restarted
// server.
TEST_F(Live, ReleaseWhileLostEndsWithoutConnectingAgain) {
    ASSERT_EQ(init(), TORVANE_OK);
    while (units_ < 2000 && !hasCodes({1})) {
        pushUnit();
        std::this_thread::sleep_for(5ms);
    }
    server_.stop();
    while (units_ < 2000 && !hasCodes({0})) {
        pushUnit();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(hasCodes({1, 0}));
    // A server is back, but nobody asked to resume: release must neither
    // hang in the parked sender nor publish again.
    ASSERT_TRUE(server_.start()) << server_.error();
    std::atomic<bool> released{false};
    // Release runs on its own thread, so a hang shows as a timeout instead of blocking the test.
    std::thread releaser([&] {
        torvane_release();
        released = true;
    });
    const bool done = eventually([&] { return released.load(); }, 10s);
    if (!done) {
        // Detached, so leaving the test does not block on joining a thread that is still running.
        releaser.detach();
        FAIL() << "torvane_release did not return";
    }
    releaser.join();
    server_.stop();
    // No new code, and no second recording: nothing connected again.
    EXPECT_EQ(callbackCodes(), (std::vector<int>{1, 0}));
    EXPECT_EQ(server_.recordings().size(), 1u);
}

// The error must name the server and what it did: a server that drops the handshake, and one that
// refuses to publish the stream.
TEST_F(Live, ServersThatRefuseAreNamed) {
    // Accepts the TCP connection and then breaks off the handshake.
    SilentServer hangsUp(SilentServer::Mode::kHangsUp);
    ASSERT_EQ(hangsUp.error(), "");
    const std::string nginx = "127.0.0.1:" + std::to_string(server_.port());
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {hangsUp.url(), "the server at 127.0.0.1:" + std::to_string(hangsUp.port()) +
                            " broke off the RTMP handshake"},
        // nginx publishes on its "torvane" application only.
        {"rtmp://" + nginx + "/tvshow/torvane",
         "the server at " + nginx + " did not accept the stream \"tvshow/torvane\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(torvane_init(kWidth, kHeight, 700000, kFps, kAudioBitrate, kSampleRate, kChannels,
                               c.url.c_str(), file("unused.flv").c_str()),
                  TORVANE_ERR_CONNECT);
        // The whole text must match, not just contain the expected words.
        EXPECT_EQ(torvane_last_error(), c.error);
        EXPECT_EQ(torvane::current_engine(), nullptr);
    }
    // The hang-up server saw one connection across the whole test.
    EXPECT_EQ(hangsUp.accepted(), 1);
}

// Connects twice with the same engine and checks that the timeout option took effect both times
// and that the URL buffer is unchanged.
TEST_F(Live, UrlOptionsSurviveAReconnection) {
    // librtmp cuts the URL it parses apart at its options; every connection
    // must still see them.
    TorvaneEngine e;
    // The engine is built directly, without torvane_init.
    e.queue = std::make_unique<torvane::PacketQueue>();
    const std::string url = server_.url() + " timeout=3";
    std::strcpy(e.url, url.c_str());
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_EQ(torvane_connect(&e), TORVANE_OK) << server_.log();
        // The option from the URL reaches librtmp on each connection.
        EXPECT_EQ(e.rtmp->Link.timeout, 3);
        EXPECT_GT(e.stream_id.load(), 0);
        // stream_id mirrors the id librtmp got from the server.
        EXPECT_EQ(e.stream_id.load(), e.rtmp->m_stream_id);
        // Disconnecting clears both the handle and the stream id.
        torvane_disconnect(&e);
        EXPECT_EQ(e.rtmp, nullptr);
        EXPECT_EQ(e.stream_id.load(), 0);
    }
    // Two rounds of parsing have left the URL buffer as it was.
    EXPECT_EQ(std::string(e.url), url);
}

// With the server no longer reading, the sender blocks in a write; release must still return
// within 15 s.
TEST_F(Live, ReleaseIsNotHeldByAServerThatStoppedReading) {
    // A 1 s librtmp timeout bounds the blocked write.
    ASSERT_EQ(init(" timeout=1"), TORVANE_OK);
    while (units_ < 2000 && !hasCodes({1})) {
        pushUnit();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(hasCodes({1}));
    // The server stops reading from the connection.
    ASSERT_TRUE(server_.pause());
    // Large units until the sender is stuck in a write and the queue grows.
    Bytes big(size_t{256} * 1024, 0x5a);
    for (uint8_t i : {0, 1, 2}) big[i] = 0;
    big[3] = 1;
    big[4] = 0x41;
    const TorvaneEngine* e = torvane::current_engine();
    // Stops once 20 packets are queued, or after 2000 pushes.
    for (int i = 0; i < 2000 && e->queue->size() < 20; ++i) {
        EXPECT_EQ(torvane_push_video(big.data(), static_cast<int32_t>(big.size()),
                                     static_cast<uint32_t>((units_ + i) * 50)),
                  0);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(e->queue->size(), 20u);
    // The sender takes nothing more: it is inside a write that cannot go on.
    const size_t queued = e->queue->size();
    // 300 ms with no change shows the sender is stuck rather than slow.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e->queue->size(), queued);

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        torvane_release();
        released = true;
    });
    const bool done = eventually([&] { return released.load(); }, 15s);
    if (!done) {
        releaser.detach();
        FAIL() << "torvane_release did not return";
    }
    releaser.join();
    // The write in progress either failed at the time limit (lost: 0) or
    // got through at last; nothing connected again.
    const auto codes = callbackCodes();
    // Either only code 1, when the blocked write got through, or 1 then 0, when it failed at the
    // time limit.
    EXPECT_TRUE(codes == std::vector<int>{1} || codes == (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace trevalo::test
