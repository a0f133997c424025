// The editor's export over the platform's lossless trim.
#pragma once

#include "Exporter.h"

namespace trevalo {

// An exporter that copies the stretch without re-encoding
// (platform::trimMovie). Any thread; the caller owns the result.
Exporter movieTrimmerExporter();

}  // namespace trevalo
