/*
 * Parses and builds H.264 Annex B access units, and rotates or masks raw pixel buffers. The
 * start-code scanner and the NAL-type reader feed both the parameter-set search and the
 * sequence-header builder. The header builder copies the profile bytes, the SPS and the PPS into
 * an AVCDecoderConfigurationRecord. torvane_make_avc_nalu wraps a whole unit behind one four-byte
 * length. Both packet builders finish through set_video_fields, which stamps the engine's stream
 * id. The pixel routines only touch the buffers passed in.
 */
#include "torvane_video.h"

#include <algorithm>
#include <cstring>

#include "TorvaneEngine.h"

namespace {

constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalNone = -1;  // a start code with no header byte after it

// Position of the next three-byte start code at or after pos, scanning below
// length - 2; -1 when there is none.
int32_t next_start_code(const uint8_t* data, int32_t length, int32_t pos) {
    // The bound length - 2 keeps data[pos + 2] inside the unit; a length below 3 makes the loop
    // run zero times.
    for (const int32_t end = length - 2; pos < end; ++pos) {
        if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) return pos;
    }
    return -1;
}

// Reads the five-bit nal_unit_type of the byte at index header, or kNalNone when the start code
// ends the unit.
int nal_type_at(const uint8_t* data, int32_t length, int32_t header) {
    return header < length ? (data[header] & 0x1f) : kNalNone;
}

// Length of the start code at the start of a unit (3 or 4), or 0.
int32_t leading_start_code(const uint8_t* data, int32_t length) {
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    return 0;
}

int32_t stream_id(const TorvaneEngine* engine) {
    // A null engine reads as stream id 0, so the builders also run without an engine.
    return engine ? engine->stream_id.load() : 0;
}

void set_video_fields(const TorvaneEngine* engine, RTMPPacket* packet, uint32_t body_size) {
    // Large headers carry timestamp, size, type and stream id on every packet; the timestamp is
    // relative, and video goes out on channel 4.
    packet->m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet->m_packetType = RTMP_PACKET_TYPE_VIDEO;
    packet->m_hasAbsTimestamp = 0;
    packet->m_nChannel = 4;
    packet->m_nInfoField2 = stream_id(engine);
    packet->m_nBodySize = body_size;
}

void put_be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Walks the source in square tiles, so that both the reads and the writes of
// a quarter turn stay inside the cache; target(x, y) is where pixel (x, y) goes.
template <typename Target>
void rotate_tiled(const uint32_t* src, size_t w, size_t h, Target target) {
    // The inner loop runs over y at a fixed x, so for a quarter turn the destination writes land
    // next to each other; edge tiles are cut short by ye and xe.
    constexpr size_t kTile = 32;
    for (size_t ty = 0; ty < h; ty += kTile) {
        for (size_t tx = 0; tx < w; tx += kTile) {
            const size_t ye = std::min(ty + kTile, h);
            const size_t xe = std::min(tx + kTile, w);
            for (size_t x = tx; x < xe; ++x) {
                for (size_t y = ty; y < ye; ++y) *target(x, y) = src[y * w + x];
            }
        }
    }
}

uint8_t clamp_byte(int32_t v) {
    // Clamps the signed chroma value into 0..255 before the narrowing cast.
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

extern "C" int32_t torvane_find_param_sets(const uint8_t* data, int32_t length, int32_t* sps_len,
                                           int32_t* pps_len) {
    // Fewer than three bytes cannot hold a start code.
    if (!data || !sps_len || !pps_len || length - 2 < 1) return 0;
    bool sps_seen = false;
    int32_t sps_start = 0;
    int32_t pps_start = 0;
    int32_t found_sps_len = 0;
    for (int32_t pos = 0;;) {
        const int32_t p = next_start_code(data, length, pos);
        if (p < 0) return 0;
        // A zero before 00 00 01 makes a four-byte start code, and the NAL's length is then
        // counted from that zero.
        const int32_t first = (p >= 1 && data[p - 1] == 0) ? p - 1 : p;
        const int type = nal_type_at(data, length, p + 3);
        if (type == kNalSps) {
            sps_start = first;
            sps_seen = true;
        } else if (type == kNalPps && sps_seen) {
            pps_start = first;
            // Start codes are included: an SPS from 0 and a PPS start code from 14 give an SPS
            // length of 14.
            found_sps_len = pps_start - sps_start;
        } else {
            // Any other NAL type, a PPS before any SPS, or a start code with no byte after it ends
            // the scan; without an SPS nothing is written.
            if (!sps_seen) return 0;
            *sps_len = found_sps_len;
            *pps_len = first - pps_start;
            // Continuing the example, a slice start code at 22 gives a PPS length of 8.
            return 1;
        }
        pos = p + 3;
    }
}

// Only the first NAL unit is tested, so a unit that opens with an SPS or a delimiter reads as 0.
extern "C" int32_t torvane_is_idr(const uint8_t* data, int32_t length) {
    if (!data) return 0;
    const int32_t sc = leading_start_code(data, length);
    return sc > 0 && nal_type_at(data, length, sc) == kNalIdr ? 1 : 0;
}

extern "C" int32_t torvane_make_avc_header(const TorvaneEngine* engine, RTMPPacket* packet,
                                           const uint8_t* data, int32_t length) {
    if (!packet || !packet->m_body || !data) return -1;
    // The positions are those of the header bytes just after each start code; -1 means not seen
    // yet.
    int32_t sps_pos = -1;
    int32_t pps_pos = -1;
    int32_t sps_size = 0;
    int32_t pps_size = -1;
    for (int32_t pos = 0;;) {
        const int32_t p = next_start_code(data, length, pos);
        if (p < 0) break;
        const int32_t h = p + 3;
        const int type = nal_type_at(data, length, h);
        if (type == kNalSps) {
            sps_pos = h;
        } else if (type == kNalPps) {
            // The 4 steps back over the PPS's 00 00 00 01. Example: SPS header at 4, PPS start
            // code at 14..17, so h is 18 and sps_size is 18 - 4 - 4 = 10.
            sps_size = h - 4 - std::max(sps_pos, 0);
            pps_pos = h;
        } else {
            // This counts bytes from the PPS header up to the 00 00 01 that the scan found; the
            // scan goes on only while this size is 0.
            const int32_t size = h - 3 - std::max(pps_pos, 0);
            if (size != 0) {
                pps_size = size;
                break;
            }
        }
        pos = h;
    }
    // A unit that ends inside the PPS: the PPS runs to its end.
    if (pps_size < 0 && pps_pos >= 0) pps_size = length - pps_pos;
    // An SPS shorter than 4 bytes lacks the three profile and level bytes read below.
    if (sps_pos < 0 || pps_pos < 0 || sps_size < 4 || pps_size < 0) return -1;
    // The bytes copied must lie inside the unit and the body.
    const int64_t pps_copy = static_cast<int64_t>(sps_size) + 8;
    // The PPS is read from sps_size + 8, where it starts when the SPS and the PPS each follow a
    // four-byte start code (4 + SPS + 4). The sums are done in 64 bits, so they cannot overflow.
    if (sps_pos + static_cast<int64_t>(sps_size) > length || pps_copy + pps_size > length ||
        16 + static_cast<int64_t>(sps_size) + pps_size > TORVANE_AVC_HEADER_CAPACITY) {
        return -1;
    }

    auto* body = reinterpret_cast<uint8_t*>(packet->m_body);
    const uint8_t* sps = data + sps_pos;
    // 0x17 marks a key frame with AVC. The 0 in body[1] marks a sequence header, and body[2..4]
    // hold a composition time of 0.
    body[0] = 0x17;
    body[1] = 0x00;
    body[2] = body[3] = body[4] = 0x00;
    // Record version 1, then profile, compatibility and level, taken from the three SPS bytes
    // after its header.
    body[5] = 0x01;
    body[6] = sps[1];
    body[7] = sps[2];
    body[8] = sps[3];
    // 0xff sets the reserved bits and four-byte NAL lengths; 0xe1 sets the reserved bits and a
    // count of one SPS.
    body[9] = 0xff;
    body[10] = 0xe1;
    put_be16(body + 11, static_cast<uint32_t>(sps_size));
    std::memcpy(body + 13, sps, static_cast<size_t>(sps_size));
    uint8_t* pps_out = body + 13 + sps_size;
    pps_out[0] = 0x01;
    put_be16(pps_out + 1, static_cast<uint32_t>(pps_size));
    std::memcpy(pps_out + 3, data + pps_copy, static_cast<size_t>(pps_size));
    // 5 FLV bytes, 8 record bytes around the SPS and 3 around the PPS make 16 plus both sizes; an
    // SPS of 10 and a PPS of 4 give 30.
    set_video_fields(engine, packet, static_cast<uint32_t>(16 + sps_size + pps_size));
    return 0;
}

extern "C" int32_t torvane_make_avc_nalu(const TorvaneEngine* engine, RTMPPacket* packet,
                                         const uint8_t* data, int32_t length) {
    if (!packet || !packet->m_body || !data) return -1;
    const int32_t pos = leading_start_code(data, length);
    // A start code with nothing after it is refused before the packet is touched.
    if (pos == 0 || length <= pos) return -1;
    const int32_t payload = length - pos;
    auto* body = reinterpret_cast<uint8_t*>(packet->m_body);
    // 0x17 (key frame) only when the first NAL is an IDR slice, else 0x27; body[1] = 1 marks a
    // NALU packet.
    body[0] = (data[pos] & 0x1f) == kNalIdr ? 0x17 : 0x27;
    body[1] = 0x01;
    body[2] = 0x00;
    body[3] = 0x00;
    body[4] = 0x42;
    // One length covers the rest of the unit, including any later start codes in it. A 1000-byte
    // unit with a 3-byte start code gives a payload of 997 and a body of 1006.
    put_be32(body + 5, static_cast<uint32_t>(payload));
    std::memcpy(body + 9, data + pos, static_cast<size_t>(payload));
    set_video_fields(engine, packet, static_cast<uint32_t>(payload + 9));
    return 0;
}

extern "C" int32_t torvane_rotate32(const uint32_t* src, int32_t width, int32_t height,
                                    uint32_t* dst, int32_t degrees) {
    if (!src || !dst) return -1;
    // An empty image succeeds with nothing written.
    if (width <= 0 || height <= 0) return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    switch (degrees) {
        case 90:
            // Source (x, y) goes to row x, column h - 1 - y.
            rotate_tiled(src, w, h,
                         [dst, h](size_t x, size_t y) { return dst + x * h + (h - 1 - y); });
            break;
        case 270:
            // Source (x, y) goes to row w - 1 - x, column y.
            rotate_tiled(src, w, h,
                         [dst, w, h](size_t x, size_t y) { return dst + (w - 1 - x) * h + y; });
            break;
        case 180: {
            // A half turn reverses the whole pixel order.
            const size_t n = w * h;
            for (size_t i = 0; i < n; ++i) dst[n - 1 - i] = src[i];
            break;
        }
        default:
            break;
    }
    return 0;
}

extern "C" int32_t torvane_logo_mask(const uint8_t* rgba, uint8_t* out, int32_t width,
                                     int32_t height) {
    if (!rgba || !out) return -1;
    if (width <= 0 || height <= 0) return 0;
    // Layout of out: the mask at 0, one chroma plane of area/4 bytes at area, the other from
    // area*5/4 up to area*3/2.
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* mask = out;
    // Chroma planes; with odd sizes their writes stop at the plane's end.
    uint8_t* p = out + area;
    uint8_t* const p_end = out + area * 5 / 4;
    uint8_t* q = p_end;
    uint8_t* const q_end = out + area * 3 / 2;
    for (int32_t row = 0; row < height; ++row) {
        int32_t first = -1;
        const uint8_t* px = rgba + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
        for (int32_t col = 0; col < width; ++col, px += 4) {
            // The three weights sum to 65536, so the shift keeps y within 0..255; a white pixel
            // gives 255.
            const int32_t y = (19595 * px[0] + 38470 * px[1] + 7471 * px[2]) >> 16;
            uint8_t m = 0;
            // Each row's mask stays 0 up to the first pixel with y >= 240. From there it keeps y
            // while col < width - 1 - first. Example: width 10 with the first bright pixel at col
            // 2 fills cols 2 to 6.
            if (first == -1) {
                if (y >= 240) {
                    m = static_cast<uint8_t>(y);
                    first = col;
                }
            } else if (col < width - 1 - first) {
                m = static_cast<uint8_t>(y);
            }
            *mask++ = m;
            // Chroma is sampled at even columns. Even rows fill the plane at area*5/4 from blue
            // minus y, and odd rows fill the plane at area from red minus y.
            if (col % 2 != 0) continue;
            if (row % 2 == 0) {
                if (q < q_end) *q++ = clamp_byte(128 + (((px[2] - y) * 36962) >> 16));
            } else if (p < p_end) {
                *p++ = clamp_byte(128 + (((px[0] - y) * 46727) >> 16));
            }
        }
    }
    return 0;
}
