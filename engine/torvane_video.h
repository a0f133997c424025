/* Byte-level work on Annex B access units shared by the MP4 writer and the
 * RTMP publisher, and the two pixel routines of the screen frame source.
 * All functions are pure, allocate nothing and may run on any thread. */
#ifndef TREVALO_ENGINE_TORVANE_VIDEO_H
#define TREVALO_ENGINE_TORVANE_VIDEO_H

#include <stdint.h>

#include <librtmp/rtmp.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TorvaneEngine;

/* Body capacity of an AVC sequence header packet. */
#define TORVANE_AVC_HEADER_CAPACITY 65536
/* Room added to every other packet body beyond its payload. */
#define TORVANE_PACKET_SPARE 64

/* Finds the SPS and the PPS at the start of a unit. Returns 1 when an SPS is
 * followed by further NAL units and then stores both lengths (start codes
 * included); returns 0 and writes nothing otherwise. */
int32_t torvane_find_param_sets(const uint8_t* data, int32_t length, int32_t* sps_len,
                                int32_t* pps_len);

/* 1 when the unit begins with a start code and an IDR slice, else 0. */
int32_t torvane_is_idr(const uint8_t* data, int32_t length);

/* Fills packet (body of TORVANE_AVC_HEADER_CAPACITY bytes) with the AVC
 * sequence header built from the unit's SPS and PPS; the unit must begin with
 * a four-byte start code and the SPS. The packet carries the engine's
 * stream_id; engine may be NULL (stream id 0).
 * Returns 0, or -1 when nothing was built. */
int32_t torvane_make_avc_header(const struct TorvaneEngine* engine, RTMPPacket* packet,
                                const uint8_t* data, int32_t length);

/* Fills packet (body of at least length + TORVANE_PACKET_SPARE bytes) with
 * one AVC NALU body carrying the whole unit. Returns 0, or -1 when the unit
 * does not begin with a start code and a NAL header (packet untouched). */
int32_t torvane_make_avc_nalu(const struct TorvaneEngine* engine, RTMPPacket* packet,
                              const uint8_t* data, int32_t length);

/* Rotates a width x height image of 32-bit pixels by 90, 180 or 270 degrees
 * into dst (which must not overlap src); other angles leave dst untouched.
 * Returns 0, or -1 for a NULL pointer. */
int32_t torvane_rotate32(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst,
                         int32_t degrees);

/* Computes the logo mask (plane M, width*height bytes) and the two chroma
 * planes from RGBA-ordered pixels into out (width*height*3/2 bytes).
 * Returns 0, or -1 for a NULL pointer. */
int32_t torvane_logo_mask(const uint8_t* rgba, uint8_t* out, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
