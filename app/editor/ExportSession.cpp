/*
 * Runs one export at a time on a worker thread and reports back on the main thread. start()
 * refuses while an export runs, resets progress and the cancel flag, and launches a worker that
 * calls the exporter with a callback writing the atomic progress; any exception becomes a failed
 * result. The worker queues done() onto the session's thread, which joins the worker, clears
 * running, logs failures and emits finished(). The destructor sets cancel and joins instead.
 */
#include "ExportSession.h"

#include <exception>

#include "Log.h"

namespace trevalo {

namespace {
constexpr std::string_view kTag = "editor";
}  // namespace

ExportSession::ExportSession(Exporter exporter, QObject* parent)
    : QObject(parent), exporter_(std::move(exporter)) {}

ExportSession::~ExportSession() {
    cancel_.store(true);
    if (worker_.joinable()) worker_.join();
}

bool ExportSession::start(const ExportRequest& request) {
    if (running_) return false;
    if (worker_.joinable()) worker_.join();
    running_ = true;
    progress_.store(0.0);
    cancel_.store(false);
    // The request is captured by value, so the worker keeps its own copy after start() returns.
    worker_ = std::thread([this, request] {
        ExportResult result;
        try {
            if (!exporter_) {
                result.message = "no exporter";
            } else {
                result = exporter_(
                    request, [this](double value) { progress_.store(value); }, cancel_);
            }
        } catch (const std::exception& e) {
            result = ExportResult{false, false, e.what()};
        } catch (...) {
            result = ExportResult{false, false, "unknown error"};
        }
        // Dropped with the session when it goes first (it waits for us).
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
    });
    return true;
}

void ExportSession::done(const ExportResult& result) {
    // Posting this call is the worker's last act, so the join returns at once; worker_ must not be
    // joinable when the next start() assigns a new thread to it.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    if (!result.ok)
        logLine(kTag, std::string(result.cancelled ? "export cancelled: " : "export failed: ") +
                          result.message);
    emit finished(result);
}

}  // namespace trevalo
