#include "torvane_rtmp.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "ConnectAttempt.h"
#include "TorvaneEngine.h"
#include "torvane_error.h"
#include "torvane_log.h"
#include "torvane_video.h"

namespace torvane {
namespace {

constexpr int kNalIdr = 5;
constexpr int kChannel = 4;
constexpr int kBufferMs = 300000;
constexpr int kDefaultTimeoutS = 30;
constexpr uint8_t kAacTagByte = 0xaf;
constexpr const char* kConnectionLost = "the connection to the server was lost";

// The pause between two connection attempts, and the sender's longest
// sleep; a packet, a resume or the stop wakes it earlier.
constexpr std::chrono::milliseconds kPass{10};

void pause_unless_stopped(TorvaneEngine* e) {
    wait_for(e, kPass, [e] { return e->stop.load() != 0; });
}

bool enqueue(TorvaneEngine* e, RtmpPacketPtr packet) {
    const bool queued = e->queue->push(std::move(packet));
    torvane::signal(e);
    return queued;
}

// Blocks SIGPIPE on this thread while librtmp writes to its socket, and
// consumes a SIGPIPE that the writes raised, so that a peer that went away
// only makes the write fail. The process's SIGPIPE disposition is untouched.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        const int saved = errno;
        if (!pending_before_) {
            const timespec zero = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool pending_before_ = false;
};

int32_t leading_start_code(const uint8_t* data, int32_t length) {
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    return 0;
}

void notify(TorvaneEngine* e, int32_t code) {
    if (TorvaneCallback callback = e->callback.load()) callback(code);
}

// Queues an AVC sequence header built from the SPS and PPS at the start of
// data. Returns true when it was queued.
bool queue_avc_header(TorvaneEngine* e, const uint8_t* data, int32_t length, uint32_t timestamp) {
    RtmpPacketPtr packet = make_packet(TORVANE_AVC_HEADER_CAPACITY);
    if (!packet || torvane_make_avc_header(e, packet.get(), data, length) != 0) return false;
    packet->m_nTimeStamp = timestamp;
    if (!enqueue(e, std::move(packet))) return false;
    e->video_count.fetch_add(1);
    return true;
}

// Queues one AVC NALU carrying the whole unit. Returns true when it was
// queued; a unit without a leading start code builds nothing.
bool queue_avc_nalu(TorvaneEngine* e, const uint8_t* data, int32_t length, uint32_t timestamp) {
    const int32_t start_code = leading_start_code(data, length);
    if (start_code == 0 || length <= start_code) return false;
    const auto sent = static_cast<uint32_t>(length - start_code);
    RtmpPacketPtr packet = make_packet(sent + TORVANE_PACKET_SPARE);
    if (!packet || torvane_make_avc_nalu(e, packet.get(), data, length) != 0) return false;
    packet->m_nTimeStamp = timestamp;
    if (!enqueue(e, std::move(packet))) return false;
    e->video_count.fetch_add(1);
    return true;
}

// An audio message 0xAF, kind, payload, stamped audio_ts.
RtmpPacketPtr make_audio_packet(const TorvaneEngine* e, uint8_t kind, const uint8_t* payload,
                                int32_t length) {
    const auto size = static_cast<uint32_t>(length);
    RtmpPacketPtr packet = make_packet(size + TORVANE_PACKET_SPARE);
    if (!packet) return nullptr;
    auto* body = reinterpret_cast<uint8_t*>(packet->m_body);
    body[0] = kAacTagByte;
    body[1] = kind;
    if (length > 0) std::memcpy(body + 2, payload, size);
    packet->m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet->m_packetType = RTMP_PACKET_TYPE_AUDIO;
    packet->m_hasAbsTimestamp = 0;
    packet->m_nChannel = kChannel;
    packet->m_nInfoField2 = e->stream_id.load();
    packet->m_nTimeStamp = static_cast<uint32_t>(e->audio_ts);
    packet->m_nBodySize = size + 2;
    return packet;
}

bool send_packet(TorvaneEngine* e, RTMPPacket* packet) {
    SigpipeBlock block;
    return RTMP_SendPacket(e->rtmp.get(), packet, 0) > 0;
}

void sender_loop(TorvaneEngine* e) {
    while (!e->stop.load()) {
        if (!e->rtmp || !RTMP_IsConnected(e->rtmp.get())) {
            // Without a connection the last error still names why the last
            // attempt failed.
            if (e->rtmp) set_last_error("%s", kConnectionLost);
            if (torvane_reconnect(e) != 0) {
                pause_unless_stopped(e);
                continue;
            }
        }
        RtmpPacketPtr packet = e->queue->pop();
        if (!packet) {
            wait_for(e, kPass, [e] { return e->stop.load() || e->queue->size() > 0; });
            continue;
        }
        const bool sent = send_packet(e, packet.get());
        packet.reset();
        if (!sent) set_last_error("%s", kConnectionLost);
        if (!sent && torvane_reconnect(e) != 0) {
            pause_unless_stopped(e);
            continue;
        }
        if (!e->published_notified.load()) {
            e->published_notified.store(1);
            notify(e, 1);
        }
    }
}

// Schemes librtmp publishes over (RTMFP it does not implement).
bool has_publish_scheme(const char* url) {
    static constexpr const char* kSchemes[] = {"rtmp://",  "rtmps://",  "rtmpt://",
                                               "rtmpe://", "rtmpte://", "rtmpts://"};
    for (const char* scheme : kSchemes) {
        if (strncasecmp(url, scheme, std::strlen(scheme)) == 0) return true;
    }
    return false;
}

// What librtmp's parser lets through: a URL without scheme or host, or with
// a port it reads as 0 (its default) or cuts at the first non-digit; and an
// option this connection cannot follow.
bool check_publish_url(const char* url) {
    if (!has_publish_scheme(url)) {
        set_last_error("the URL has no rtmp:// scheme");
        return false;
    }
    const char* host = std::strstr(url, "://") + 3;
    // The address ends at the path, at the port, or at librtmp's options.
    const size_t host_length = std::strcspn(host, ":/ ");
    if (host_length == 0) {
        set_last_error("the URL has no host");
        return false;
    }
    // librtmp connects through a SOCKS proxy itself only (and keeps a copy
    // of its name for ever).
    if (strcasestr(url, " socks=")) {
        set_last_error("the URL's socks option is not supported");
        return false;
    }
    if (host[host_length] != ':') return true;
    const char* port = host + host_length + 1;
    const size_t digits = std::strspn(port, "0123456789");
    const char after = port[digits];
    const long value = digits >= 1 && digits <= 5 ? std::strtol(port, nullptr, 10) : 0;
    if (value < 1 || value > 65535 || (after != '\0' && after != '/' && after != ' ')) {
        set_last_error("the port in the URL is not a number from 1 to 65535");
        return false;
    }
    return true;
}

int32_t refuse(const char* why) {
    set_last_error("%s", why);
    return TORVANE_CONNECT_REFUSED;
}

// librtmp's default port where the URL names none.
int port_of(const RTMP* rtmp) {
    if (rtmp->Link.port != 0) return rtmp->Link.port;
    if (rtmp->Link.protocol & RTMP_FEATURE_SSL) return 443;
    if (rtmp->Link.protocol & RTMP_FEATURE_HTTP) return 80;
    return 1935;
}

// torvane_connect without the log line. As RTMP_Connect, with the socket
// opened by the attempt: RTMP_Connect1 (handshake, connect message), then
// RTMP_ConnectStream (createStream, publish).
int32_t open_connection(TorvaneEngine* e) {
    if (!std::strstr(e->url, "torvane") || !std::strstr(e->url, "tv")) {
        return refuse("the URL must contain \"torvane\" and \"tv\"");
    }
    if (!check_publish_url(e->url)) return TORVANE_CONNECT_REFUSED;
    RtmpPtr rtmp(RTMP_Alloc());
    if (!rtmp) {
        set_last_error("out of memory for the connection");
        return TORVANE_CONNECT_NO_MEMORY;
    }
    RTMP_Init(rtmp.get());
    std::memcpy(e->rtmp_url, e->url, sizeof e->rtmp_url);
    if (RTMP_SetupURL(rtmp.get(), e->rtmp_url) <= 0) return refuse("the URL could not be parsed");
    if (rtmp->Link.socksport != 0) return refuse("the URL's socks option is not supported");
    RTMP_EnableWrite(rtmp.get());
    RTMP_SetBufferMS(rtmp.get(), kBufferMs);
    // Copies for the messages: a failed connection frees what librtmp
    // allocated of them.
    const RTMP_LNK& link = rtmp->Link;
    char host[256] = {};
    std::snprintf(host, sizeof host, "%.*s", link.hostname.av_len, link.hostname.av_val);
    char stream[TORVANE_URL_MAX + 1] = {};
    std::snprintf(stream, sizeof stream, "%.*s/%.*s", link.app.av_len, link.app.av_val,
                  link.playpath.av_len, link.playpath.av_val);

    SigpipeBlock block;
    ConnectAttempt attempt(e);
    int fd = -1;
    if (const int32_t rc = attempt.open(host, port_of(rtmp.get()), &fd); rc != TORVANE_OK) {
        return rc;
    }
    // The connection owns the socket now; on failure the closer closes it.
    rtmp->m_sb.sb_socket = fd;
    rtmp->m_sb.sb_timedout = 0;
    rtmp->m_pausing = 0;
    rtmp->m_fDuration = 0.0;
    rtmp->m_bSendCounter = 1;
    const bool shaken = RTMP_Connect1(rtmp.get(), nullptr) > 0;
    const bool published = shaken && RTMP_ConnectStream(rtmp.get(), 0) > 0;
    if (const Cut cut = attempt.finish(); cut != Cut::kNone) return attempt.fail(cut);
    if (!shaken) {
        set_last_error("the server at %s broke off the RTMP handshake", attempt.where());
        return TORVANE_CONNECT_TIMEDOUT;
    }
    if (!published) {
        set_last_error("the server at %s did not accept the stream \"%s\"", attempt.where(),
                       stream);
        return TORVANE_CONNECT_TIMEDOUT;
    }
    // The session's limits: librtmp's reads wait for the URL's "timeout"
    // option (30 s by default); a server that stops reading must not block
    // the sender (and release) for ever either: the write then fails and the
    // connection is lost.
    const int timeout = rtmp->Link.timeout;
    const timeval read_limit = {timeout, 0};
    const timeval write_limit = {timeout > 0 ? timeout : kDefaultTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
    e->stream_id.store(rtmp->m_stream_id);
    e->rtmp = std::move(rtmp);
    return TORVANE_OK;
}

}  // namespace

void RtmpCloser::operator()(RTMP* rtmp) const {
    SigpipeBlock block;  // RTMP_Close sends deleteStream on a publishing connection
    RTMP_Close(rtmp);
    RTMP_Free(rtmp);
}

void RtmpPacketFree::operator()(RTMPPacket* packet) const {
    RTMPPacket_Free(packet);
    delete packet;
}

RtmpPacketPtr make_packet(uint32_t capacity) {
    RtmpPacketPtr packet(new (std::nothrow) RTMPPacket{});
    if (!packet || !RTMPPacket_Alloc(packet.get(), capacity)) return nullptr;
    return packet;
}

}  // namespace torvane

using torvane::RtmpPacketPtr;

extern "C" int32_t torvane_connect(TorvaneEngine* e) {
    if (!e) return TORVANE_ERR_ARGUMENT;
    const int32_t rc = torvane::open_connection(e);
    if (rc != TORVANE_OK) {
        char line[TORVANE_ERROR_MAX + 32];
        std::snprintf(line, sizeof line, "Connection failed: %s", torvane_last_error());
        torvane_log(line);
    }
    return rc;
}

extern "C" void torvane_disconnect(TorvaneEngine* e) {
    if (!e) return;
    e->connected.store(0);
    if (e->queue) e->queue->clear();
    e->rtmp.reset();
    e->stream_id.store(0);
}

extern "C" int32_t torvane_reconnect(TorvaneEngine* e) {
    e->published_notified.store(0);
    e->connected.store(0);
    e->resume.store(0);
    if (e->callback.load()) {
        torvane::notify(e, 0);
    } else {
        torvane::pause_unless_stopped(e);
    }
    // Release sets stop together with resume; a stop that comes before this
    // wait began must end it too. A producer that saw connected == 1 may
    // still be building a packet with the old connection's stream id.
    torvane::wait_until(e, [e] { return e->resume.load() || e->stop.load(); });
    torvane::wait_until(e, [e] { return !e->video_busy.load() && !e->audio_busy.load(); });
    if (e->stop.load()) return TORVANE_ERR_ARGUMENT;

    torvane_disconnect(e);
    e->video_count.store(0);
    e->aac_header_sent = 0;
    const int32_t rc = torvane_connect(e);
    if (rc != 0) return rc;
    e->connected.store(1);
    torvane::notify(e, 2);
    return TORVANE_OK;
}

extern "C" void* torvane_sender_main(void* engine) {
    pthread_setname_np(pthread_self(), "sender");
    auto* e = static_cast<TorvaneEngine*>(engine);
    try {
        torvane::sender_loop(e);
    } catch (...) {
        // Nothing sends any more: producers stop queueing.
        e->connected.store(0);
    }
    // Under the lock: release frees the engine as soon as it sees the flag,
    // so nothing of it may be touched after the lock is let go.
    std::lock_guard lock(e->wake_lock);
    e->sender_done.store(1);
    e->wake.notify_all();
    return nullptr;
}

extern "C" int32_t torvane_live_video(TorvaneEngine* e, const uint8_t* data, int32_t length,
                                      uint32_t timestamp) {
    const int32_t start_code = torvane::leading_start_code(data, length);
    // Too short to hold a start code and a NAL header byte.
    if (length < 4 || (start_code > 0 && length <= start_code)) return TORVANE_OK;

    int32_t sps_len = 0;
    int32_t pps_len = 0;
    if (torvane_find_param_sets(data, length, &sps_len, &pps_len) == 1) {
        e->await_key = 0;
        const int32_t params = sps_len + pps_len;
        if (e->video_count.load() == 0) {
            if (params + 4 <= torvane::kSavedParamsCapacity) {
                static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
                std::memcpy(e->saved_params, data, static_cast<size_t>(params));
                std::memcpy(e->saved_params + params, kStartCode, sizeof kStartCode);
                e->saved_params_len = params + 4;
            }
            torvane::queue_avc_header(e, data, length, timestamp);
        }
        torvane::queue_avc_nalu(e, data + params, length - params, timestamp);
        return TORVANE_OK;
    }

    if (e->video_count.load() == 0 && e->saved_params_len > 0) {
        // First unit after a reconnection: the saved header, then wait for IDR.
        torvane::queue_avc_header(e, e->saved_params, e->saved_params_len, timestamp);
        e->await_key = 1;
    }
    if (!e->await_key) {
        if (start_code == 0) return TORVANE_ERR_REFUSED;
        torvane::queue_avc_nalu(e, data, length, timestamp);
        return TORVANE_OK;
    }
    if (start_code > 0 && (data[start_code] & 0x1f) == torvane::kNalIdr) {
        torvane_log("Got key frame");
        e->await_key = 0;
        torvane::queue_avc_nalu(e, data, length, timestamp);
        return TORVANE_OK;
    }
    if (start_code > 0) {
        torvane_log("Skip none key frame");
        return TORVANE_OK;
    }
    torvane_log("Skip illegal bitstream data");
    return TORVANE_ERR_REFUSED;
}

extern "C" void torvane_live_audio(TorvaneEngine* e, const uint8_t* frame, int32_t length) {
    if (!e->connected.load() || length < 1) return;
    if (!e->aac_header_sent) {
        RtmpPacketPtr header = torvane::make_audio_packet(e, 0x00, e->asc, e->asc_len);
        // Without the header the frame is dropped too; the next frame retries.
        if (!header || !torvane::enqueue(e, std::move(header))) return;
        e->aac_header_sent = 1;
    }
    if (RtmpPacketPtr packet = torvane::make_audio_packet(e, 0x01, frame, length)) {
        torvane::enqueue(e, std::move(packet));
    }
}
