// The export behind the trim editor: copies a stretch of a movie into a new
// file. Plain C++; the editor runs it on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace trevalo {

struct ExportRequest {
    std::string sourcePath;
    // The file to make; an earlier file of that name stays until the new
    // one is complete. Never the source.
    std::string targetPath;
    // The stretch on the source's time line, milliseconds; start <= stop.
    int64_t startMs = 0;
    int64_t stopMs = 0;
};

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    std::string message;  // why it failed; empty on success
};

// Makes the file of the request and returns when it is complete, failed or
// cancelled. `progress` rises from 0.0 to 1.0 on the calling thread;
// `cancel` may be set from any thread and asks it to stop early. Called on
// the export's own thread; must not throw.
using Exporter = std::function<ExportResult(const ExportRequest& request,
                                            const std::function<void(double)>& progress,
                                            const std::atomic<bool>& cancel)>;

}  // namespace trevalo
