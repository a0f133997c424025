// Owning handles for the librtmp objects of the engine's live mode.
#pragma once

#include <cstdint>
#include <memory>

#include <librtmp/rtmp.h>

namespace torvane {

// Closes the connection (the socket and what RTMP_SetupURL allocated), then
// frees the object. Writes that a closed peer refuses raise no SIGPIPE.
struct RtmpCloser {
    void operator()(RTMP* rtmp) const;
};
using RtmpPtr = std::unique_ptr<RTMP, RtmpCloser>;

// Frees a packet's body (RTMPPacket_Free) and the record.
struct RtmpPacketFree {
    void operator()(RTMPPacket* packet) const;
};
using RtmpPacketPtr = std::unique_ptr<RTMPPacket, RtmpPacketFree>;

// A zeroed packet with a body of `capacity` bytes (RTMPPacket_Alloc), or
// nullptr when memory ran out. Any thread; the caller owns it.
RtmpPacketPtr make_packet(uint32_t capacity);

}  // namespace torvane
