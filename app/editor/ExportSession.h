// One export of the trim editor at a time, run on a thread of its own. The
// outcome comes back to the main thread through finished().
#pragma once

#include <QObject>
#include <atomic>
#include <thread>

#include "Exporter.h"

namespace trevalo {

class ExportSession : public QObject {
    Q_OBJECT

  public:
    // Main thread. Exports with `exporter`; the parent owns the session.
    explicit ExportSession(Exporter exporter, QObject* parent = nullptr);
    // Main thread. Asks a running export to stop and waits for its thread;
    // finished() is not emitted then.
    ~ExportSession() override;

    // Main thread. Starts the export of `request`; false while one runs.
    bool start(const ExportRequest& request);
    // Main thread. True from start() until finished() is emitted.
    bool running() const { return running_; }
    // Any thread. The running export's progress, 0.0 to 1.0.
    double progress() const { return progress_.load(); }

  signals:
    // Main thread; the export ended. The worker thread has ended too.
    void finished(const trevalo::ExportResult& result);

  private:
    void done(const ExportResult& result);

    Exporter exporter_;                  // set at construction, read by the worker
    bool running_ = false;               // main thread
    std::thread worker_;                 // started and joined on the main thread
    std::atomic<double> progress_{0.0};  // written by the worker, read anywhere
    std::atomic<bool> cancel_{false};    // set on the main thread, read by the worker
};

}  // namespace trevalo
