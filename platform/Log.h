// The one logging facade: one line per message, tagged with its component.
// Any thread. Lines go to standard error unless a sink is installed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace trevalo {

// Receives (tag, line) on the logging thread.
using LogSink = std::function<void(std::string_view tag, std::string_view line)>;

// Installs a sink (empty: standard error). Also routes the media engine's
// diagnostic lines. Returns the previous sink.
LogSink setLogSink(LogSink sink);

// Writes one line "[tag] text"; line ends inside text are replaced by spaces.
void logLine(std::string_view tag, std::string_view text);

}  // namespace trevalo
