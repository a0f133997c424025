/* Thin wrapper over the fdk-aac encoder. One handle per encoder; a handle is
 * used by one thread at a time. */
#ifndef TREVALO_ENGINE_TORVANE_AAC_H
#define TREVALO_ENGINE_TORVANE_AAC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest AudioSpecificConfig the engine keeps; a longer one fails the open. */
#define TORVANE_ASC_MAX 8

typedef struct AacEncoderConfig {
    int32_t sample_rate;     /* 8000 to 96000 */
    int32_t bits_per_sample; /* must be 16 */
    int32_t channels;        /* 1 or 2 */
    int32_t bitrate;         /* <= 0: variable bitrate mode 1 */
    int32_t transport;       /* 0 raw access units, 1 ADIF */
    int32_t profile;         /* 0 AAC-LC; stereo: 1 HE-AAC, other HE-AAC v2 */
} AacEncoderConfig;

typedef struct TorvaneAac TorvaneAac;

/* Opens an encoder. When asc is not NULL it receives the AudioSpecificConfig
 * (at most TORVANE_ASC_MAX bytes) and *asc_len its length. Returns the handle,
 * owned by the caller and closed with torvane_aac_close, or NULL. */
TorvaneAac* torvane_aac_open(const AacEncoderConfig* config, uint8_t* asc, int32_t* asc_len);

/* Encodes from length bytes of PCM (length <= 0 flushes). *consumed receives
 * the bytes of one input frame; *out_size holds the capacity of out on entry
 * and the bytes produced on return. Returns 0, 1 (less than one frame given),
 * 3 (end of stream), -1 (NULL handle) or the fdk-aac error code. */
int32_t torvane_aac_encode(TorvaneAac* aac, const uint8_t* pcm, int32_t length, int32_t* consumed,
                           uint8_t* out, int32_t* out_size);

/* The encoder's delay in samples per channel: its first output frame starts
 * this many samples before the first input sample. 0 for a NULL handle. */
int32_t torvane_aac_delay(TorvaneAac* aac);

/* Closes the encoder; NULL is ignored. */
void torvane_aac_close(TorvaneAac* aac);

#ifdef __cplusplus
}
#endif

#endif
