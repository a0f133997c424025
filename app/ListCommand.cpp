/*
 * Lists the library's recordings from the documents folder. After parsing flags, it opens a
 * private QCoreApplication and loads the library, which reads the files in the background. A 10 ms
 * poll ends the loop once no video is still being read. The results are then printed, as
 * tab-separated lines or as one indented JSON array.
 */
#include "ListCommand.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "AppFolders.h"
#include "MovieLibrary.h"
#include "Utils.h"

namespace trevalo::app {
namespace {

constexpr const char* kHelp =
    "usage: trevalo list [--json]\n"
    "  Lists the recordings in the library: name, duration (HH:MM:SS), size and\n"
    "  path, one per line; a file that cannot be read shows \"?\" as its duration.\n"
    "  --json prints an array of {\"name\", \"path\", \"size\", \"duration\",\n"
    "  \"readable\"} (size in bytes, duration in seconds).\n";

// True once no video is still Reading; an empty library counts as settled at once.
bool settled(const MovieLibrary& library) {
    for (const auto& video : library.moviesArray()) {
        if (video->readState() == LocalVideo::ReadState::Reading) return false;
    }
    return true;
}

}  // namespace

int runListCommand(int argc, char** argv) {
    bool json = false;
    // --help anywhere returns at once, even after --json. Any other word is an error with status
    // 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "trevalo list: unknown argument %s\n%s", argv[i], kHelp);
            return 2;
        }
    }
    int qtArgc = 1;
    char name[] = "trevalo";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    MovieLibrary library(AppFolders::documents());
    library.loadMovies();
    // The files are read in the background, each within the library's limit.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (settled(library)) QCoreApplication::quit();
    });
    poll.start(10);
    // The loop is skipped when every file is already settled; otherwise the poll timer ends it.
    if (!settled(library)) app.exec();

    QJsonArray entries;
    for (const auto& video : library.moviesArray()) {
        // Every state other than Read counts as unreadable, giving a duration of 0 in JSON and "?"
        // in text.
        const bool readable = video->readState() == LocalVideo::ReadState::Read;
        if (json) {
            entries.append(QJsonObject{{"name", QString::fromStdString(video->name())},
                                       {"path", QString::fromStdString(video->filePath())},
                                       {"size", static_cast<qint64>(video->fileSize())},
                                       {"duration", readable ? video->duration() : 0.0},
                                       {"readable", readable}});
        } else {
            const std::string duration =
                readable ? Utils::timeFormat(static_cast<long long>(video->duration())) : "?";
            std::printf("%s\t%s\t%.1f MB\t%s\n", video->name().c_str(), duration.c_str(),
                        static_cast<double>(video->fileSize()) / 1e6, video->filePath().c_str());
        }
    }
    if (json)
        std::printf("%s\n", QJsonDocument(entries).toJson(QJsonDocument::Indented).constData());
    return 0;
}

}  // namespace trevalo::app
