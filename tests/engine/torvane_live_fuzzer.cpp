// Feeds a sequence of arbitrary units to the live video step on a connected
// engine, with reconnections in between. Bodies come from RTMPPacket_Alloc at
// the sizes the step asks for, so AddressSanitizer sees any overrun.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TorvaneEngine.h"
#include "torvane_log.h"
#include "torvane_rtmp.h"

namespace {
void quiet(const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    torvane_set_log_sink(quiet);
    TorvaneEngine e;
    e.live = 1;
    e.queue = std::make_unique<torvane::PacketQueue>();
    e.connected.store(1);
    // Each unit: one control byte (bit 7: a new connection begins; low bits:
    // length), then that many bytes (the rest of the input when short).
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        if (control & 0x80) {
            e.video_count.store(0);
            e.aac_header_sent = 0;
        }
        size_t length = control & 0x7f;
        if (length == 0x7f || length > size - pos) length = size - pos;
        // An exact-size copy so a read past the unit is caught.
        const std::vector<uint8_t> unit(data + pos, data + pos + length);
        pos += length;
        const int32_t rc = torvane_live_video(&e, unit.data(), static_cast<int32_t>(length), 0);
        if (rc != 0 && rc != -2) __builtin_trap();
        while (auto packet = e.queue->pop()) {
            if (packet->m_nBodySize < 9) __builtin_trap();
        }
        if (e.saved_params_len > torvane::kSavedParamsCapacity) __builtin_trap();
    }
    return 0;
}
