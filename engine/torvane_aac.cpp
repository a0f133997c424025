/*
 * Wraps one fdk-aac encoder behind the C interface of torvane_aac.h. torvane_aac_open checks the
 * config, opens and configures the encoder, then copies out its AudioSpecificConfig.
 * torvane_aac_encode feeds PCM and reports one input frame's byte count so the caller can advance
 * through its buffer. torvane_aac_delay queries the same handle, and torvane_aac_close frees it.
 */
#include "torvane_aac.h"

#include <fdk-aac/aacenc_lib.h>

#include <cstring>
#include <new>

struct TorvaneAac {
    HANDLE_AACENCODER encoder = nullptr;
};

namespace {

// The profile only counts for stereo: mono or profile 0 gives AAC-LC, so channels 1 with profile 2
// still yields AAC-LC.
int audio_object_type(const AacEncoderConfig& c) {
    if (c.profile == 0 || c.channels != 2) return AOT_AAC_LC;
    return c.profile == 1 ? AOT_SBR : AOT_PS;
}

bool configure(HANDLE_AACENCODER enc, const AacEncoderConfig& c) {
    auto set = [enc](AACENC_PARAM param, int value) {
        return aacEncoder_SetParam(enc, param, static_cast<UINT>(value)) == AACENC_OK;
    };
    if (!set(AACENC_AOT, audio_object_type(c)) || !set(AACENC_SAMPLERATE, c.sample_rate) ||
        !set(AACENC_CHANNELMODE, c.channels) || !set(AACENC_CHANNELORDER, 1)) {
        return false;
    }
    // A positive bitrate sets a target rate; zero or negative selects variable bitrate mode 1
    // instead.
    if (!(c.bitrate > 0 ? set(AACENC_BITRATE, c.bitrate) : set(AACENC_BITRATEMODE, 1))) {
        return false;
    }
    // Transport 1 is ADIF with signaling mode 0, and 0 is raw access units with mode 1; any other
    // value fails the open.
    switch (c.transport) {
        case 1:
            if (!set(AACENC_TRANSMUX, TT_MP4_ADIF) || !set(AACENC_SIGNALING_MODE, 0)) return false;
            break;
        case 0:
            if (!set(AACENC_TRANSMUX, TT_MP4_RAW) || !set(AACENC_SIGNALING_MODE, 1)) return false;
            break;
        default:
            return false;
    }
    // The all-NULL aacEncEncode call makes fdk-aac apply the parameters set above, so that
    // aacEncInfo afterwards reports the final configuration.
    return set(AACENC_AFTERBURNER, 1) &&
           aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
}

}  // namespace

extern "C" TorvaneAac* torvane_aac_open(const AacEncoderConfig* config, uint8_t* asc,
                                        int32_t* asc_len) {
    if (!config || config->bits_per_sample != 16 || config->sample_rate < 8000 ||
        config->sample_rate > 96000 || config->channels < 1) {
        return nullptr;
    }
    auto* aac = new (std::nothrow) TorvaneAac;
    if (!aac) return nullptr;
    if (aacEncOpen(&aac->encoder, 0, static_cast<UINT>(config->channels)) != AACENC_OK) {
        delete aac;
        return nullptr;
    }
    AACENC_InfoStruct info = {};
    // A config longer than TORVANE_ASC_MAX fails here, so the caller's asc buffer is never
    // overrun.
    if (!configure(aac->encoder, *config) || aacEncInfo(aac->encoder, &info) != AACENC_OK ||
        info.confSize > TORVANE_ASC_MAX) {
        torvane_aac_close(aac);
        return nullptr;
    }
    // With an empty config or a NULL asc, *asc_len is left as it was.
    if (info.confSize > 0 && asc) {
        std::memcpy(asc, info.confBuf, info.confSize);
        if (asc_len) *asc_len = static_cast<int32_t>(info.confSize);
    }
    return aac;
}

extern "C" int32_t torvane_aac_encode(TorvaneAac* aac, const uint8_t* pcm, int32_t length,
                                      int32_t* consumed, uint8_t* out, int32_t* out_size) {
    if (!aac) return -1;
    AACENC_InfoStruct info = {};
    if (const AACENC_ERROR err = aacEncInfo(aac->encoder, &info); err != AACENC_OK) return err;

    void* in_ptr = const_cast<uint8_t*>(pcm);
    INT in_id = IN_AUDIO_DATA;
    INT in_size = length;
    INT in_el_size = 2;
    AACENC_BufDesc in_desc = {};
    AACENC_InArgs in_args = {};
    if (length > 0) {
        in_desc = {1, &in_ptr, &in_id, &in_size, &in_el_size};
        // numInSamples counts 16-bit samples over all channels, hence bytes halved; -1 asks the
        // encoder to flush.
        in_args.numInSamples = length / 2;
    } else {
        in_args.numInSamples = -1;
    }

    void* out_ptr = out;
    INT out_id = OUT_BITSTREAM_DATA;
    INT out_cap = out_size ? *out_size : 0;
    INT out_el_size = 1;
    AACENC_BufDesc out_desc = {1, &out_ptr, &out_id, &out_cap, &out_el_size};
    AACENC_OutArgs out_args = {};

    const AACENC_ERROR err = aacEncEncode(aac->encoder, &in_desc, &out_desc, &in_args, &out_args);
    // Example: stereo with frameLength 1024 gives 2 * 1024 * 2 = 4096 bytes, reported as consumed
    // whatever the encoder actually took.
    const int32_t frame_bytes = static_cast<int32_t>(info.inputChannels * info.frameLength * 2);
    if (consumed) *consumed = frame_bytes;
    if (out_size) *out_size = out_args.numOutBytes;
    // A short input is checked before err, so it returns 1 even when aacEncEncode reported end of
    // stream.
    if (frame_bytes > length) return 1;
    if (err == AACENC_ENCODE_EOF) return 3;
    return err;
}

extern "C" int32_t torvane_aac_delay(TorvaneAac* aac) {
    // A NULL handle or a failed query both give a delay of 0.
    if (!aac) return 0;
    AACENC_InfoStruct info = {};
    return aacEncInfo(aac->encoder, &info) == AACENC_OK ? static_cast<int32_t>(info.nDelay) : 0;
}

extern "C" void torvane_aac_close(TorvaneAac* aac) {
    if (!aac) return;
    aacEncClose(&aac->encoder);
    delete aac;
}
