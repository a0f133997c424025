// A presentation time as a rational number of seconds: value / timescale.
#pragma once

#include <cstdint>

namespace trevalo {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 1000;

    double seconds() const { return timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
};

}  // namespace trevalo
