/*
 * Implements `trevalo update-check`: starts a bare QCoreApplication, asks UpdateUtil whether a
 * build newer than ServiceConfig::buildNumber() exists, and prints the answer. The check is queued
 * on the event loop, and its callback sets the exit status and quits the loop, so exec() returns
 * only once an answer has come in.
 */
#include "UpdateCommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "ServiceConfig.h"
#include "SettingsStore.h"
#include "UpdateUtil.h"

namespace trevalo::app {

int runUpdateCommand(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        // Any argument at all prints the usage; only the help flags send it to standard output
        // with status 0.
        std::fprintf(help ? stdout : stderr,
                     "usage: trevalo update-check\n"
                     "  Asks the platform whether a build newer than this one (%d) exists and\n"
                     "  prints its version, change log, date and download address.\n",
                     ServiceConfig::buildNumber());
        return help ? 0 : 2;
    }
    // QCoreApplication keeps a reference to argc and the argv array, so both live as long as app.
    // The name is a writable array because argv is char**.
    int qtArgc = 1;
    char name[] = "trevalo";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    UpdateUtil util(SettingsStore::standard());
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        util.check(ServiceConfig::buildNumber(), [&](const UpdateUtil::Outcome& outcome) {
            switch (outcome.kind) {
                case UpdateUtil::Outcome::Kind::Update:
                    std::printf("%s update:\n%s\n%s\n", outcome.forced ? "a required" : "an",
                                outcome.message.toStdString().c_str(),
                                outcome.downloadUrl.toStdString().c_str());
                    status = 0;
                    break;
                case UpdateUtil::Outcome::Kind::UpToDate:
                    std::printf("Trevalo is up to date (build %d)\n", ServiceConfig::buildNumber());
                    status = 0;
                    break;
                case UpdateUtil::Outcome::Kind::Failed:
                    std::fprintf(stderr, "trevalo update-check: no answer: %s\n",
                                 outcome.why.toStdString().c_str());
                    break;
            }
            QCoreApplication::quit();
        });
    });
    app.exec();
    return status;
}

}  // namespace trevalo::app
