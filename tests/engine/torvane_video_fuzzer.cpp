// Feeds arbitrary units to the parameter-set finder and both FLV body builders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "torvane_video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exact-size copy lets AddressSanitizer see any read past the unit.
    const std::vector<uint8_t> unit(data, data + size);
    const auto length = static_cast<int32_t>(size);

    int32_t sps = 0;
    int32_t pps = 0;
    if (torvane_find_param_sets(unit.data(), length, &sps, &pps) == 1) {
        if (sps < 0 || pps < 0 || sps + pps > length) __builtin_trap();
    }
    torvane_is_idr(unit.data(), length);

    // Bodies sized exactly as the live path allocates them, without librtmp's
    // header room, so an overrun is caught.
    std::vector<char> header(TORVANE_AVC_HEADER_CAPACITY);
    RTMPPacket packet{};
    packet.m_body = header.data();
    if (torvane_make_avc_header(nullptr, &packet, unit.data(), length) == 0 &&
        packet.m_nBodySize > header.size()) {
        __builtin_trap();
    }
    std::vector<char> nalu(size + TORVANE_PACKET_SPARE);
    packet = RTMPPacket{};
    packet.m_body = nalu.data();
    if (torvane_make_avc_nalu(nullptr, &packet, unit.data(), length) == 0 &&
        packet.m_nBodySize > nalu.size()) {
        __builtin_trap();
    }
    return 0;
}
