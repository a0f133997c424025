/*
 * Checks ExportSession, which runs an exporter closure on another thread and emits finished on the
 * main thread. Only one export runs at a time, an exception from the exporter becomes a failed
 * result carrying its text, and destroying the session cancels and waits for the running exporter
 * without reporting.
 */
#include "ExportSession.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "EditorTestHelpers.h"

namespace trevalo {
namespace {

using test::waitFor;

TEST(ExportSession, RunsOffTheMainThreadAndReportsOnIt) {
    std::atomic<bool> onMain{true};
    ExportSession session([&](const ExportRequest& request, const auto& progress, const auto&) {
        onMain = QThread::currentThread() == qApp->thread();
        progress(0.5);
        // ok only when the target is out.mp4, so a result from the refused second start would show
        // as a failure.
        return ExportResult{request.targetPath == "out.mp4", false, {}};
    });
    std::optional<ExportResult> result;
    bool reportedOnMain = false;
    QObject::connect(&session, &ExportSession::finished, [&](const ExportResult& r) {
        result = r;
        reportedOnMain = QThread::currentThread() == qApp->thread();
    });
    EXPECT_TRUE(session.start({"in.mp4", "out.mp4", 0, 1000}));
    EXPECT_TRUE(session.running());
    // A start while one runs is refused and its request never reaches the exporter.
    EXPECT_FALSE(session.start({"in.mp4", "other.mp4", 0, 1000}));
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok);
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(reportedOnMain);
    EXPECT_FALSE(session.running());
    // The last progress the exporter reported stays readable after it ends.
    EXPECT_DOUBLE_EQ(session.progress(), 0.5);
}

TEST(ExportSession, AThrowingExporterFailsWithItsText) {
    ExportSession session([](const ExportRequest&, const auto&, const auto&) -> ExportResult {
        throw std::runtime_error("No space left on device");
    });
    std::optional<ExportResult> result;
    QObject::connect(&session, &ExportSession::finished,
                     [&](const ExportResult& r) { result = r; });
    session.start({"in.mp4", "out.mp4", 0, 1000});
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "No space left on device");
}

TEST(ExportSession, GoingAwayCancelsTheExportAndWaitsForIt) {
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};
    bool reported = false;
    {
        ExportSession session([&](const ExportRequest&, const auto&, const auto& cancel) {
            started = true;
            while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = true;
            return ExportResult{false, true, "cancelled"};
        });
        QObject::connect(&session, &ExportSession::finished, [&] { reported = true; });
        session.start({"in.mp4", "out.mp4", 0, 1000});
        // The exporter must be running when the session leaves scope, so the destructor has a live
        // run to cancel.
        ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    }
    EXPECT_TRUE(sawCancel);
    // Delivers any queued finished signal: none arrives, since a session that is going away does
    // not report.
    QApplication::processEvents();
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace trevalo
