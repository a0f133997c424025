/*
 * Adapts the editor's export request to the platform's trim. The millisecond bounds become
 * seconds, so 1500 ms gives 1.5. Progress and the cancel flag pass straight through, and the
 * trim's outcome is copied into an ExportResult.
 */
#include "MovieTrimmerExporter.h"

#include "MovieTrimmer.h"

namespace trevalo {

Exporter movieTrimmerExporter() {
    return [](const ExportRequest& request, const std::function<void(double)>& progress,
              const std::atomic<bool>& cancel) {
        platform::TrimRequest trim;
        trim.sourcePath = request.sourcePath;
        trim.outputPath = request.targetPath;
        trim.startSeconds = static_cast<double>(request.startMs) / 1000.0;
        trim.stopSeconds = static_cast<double>(request.stopMs) / 1000.0;
        const platform::TrimResult done = platform::trimMovie(trim, progress, &cancel);
        return ExportResult{done.ok, done.cancelled, done.message};
    };
}

}  // namespace trevalo
