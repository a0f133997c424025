/*
 * Uploads one file to KovraTV or Youku from the command line. It validates the arguments and the
 * file, fills a PublishVideo, picks the matching publisher and attaches a CommandListener. The
 * listener draws progress and ends the event loop with the exit status. A zero-delay timer
 * restores the stored accounts, checks that the platform is bound, then calls initailParams and
 * startPublish. The first stop signal calls cancelPublish. After exec returns, the publisher is
 * uninitialised and the listener detached while both still exist.
 */
#include "PublishCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "KovraPublisher.h"
#include "MyAccountManager.h"
#include "OnPublishEventListener.h"
#include "ProgressLine.h"
#include "PublishVideo.h"
#include "StopSignals.h"
#include "YoukuPublisher.h"

namespace trevalo::app {
namespace {

constexpr const char* kUsage =
    "usage: trevalo publish FILE --platform kovratv|youku --title TITLE [--tags TAGS]"
    " [--tries N]\n"
    "  Uploads FILE to the platform under TITLE (and TAGS, separated by commas)\n"
    "  with the account bound by `trevalo account login`. KovraTV uploads resume\n"
    "  after a dropped connection, up to N tries in all (default 3). Ctrl-C\n"
    "  cancels the upload. Exit status 0 only for a completed upload.\n";

// 128 plus SIGINT's number 2, the shell's status for a job ended by Ctrl-C.
constexpr int kCancelled = 130;

// The platform stays empty until --platform is given; tries defaults to 3.
struct PublishArgs {
    std::string file;
    std::optional<int> platform;
    std::string title;
    std::string tags;
    int tries = 3;
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "trevalo publish: %s\n%s", why.c_str(), kUsage);
    return 2;
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// The listener of the command: a progress line on standard error, and the
// exit status once the publisher ended.
class CommandListener : public OnPublishEventListener {
  public:
    // fileSize turns progress percentages into byte counts; the publisher is used only to read the
    // video and platform when the upload ends.
    CommandListener(BasePublisher& publisher, long long fileSize)
        : publisher_(publisher), fileSize_(fileSize) {}

    void onStart() override {
        // Only the first onStart sets the clock, so the rate is always measured from the first
        // start.
        if (!started_) started_ = std::chrono::steady_clock::now();
    }
    void onProgress(int percent) override {
        // Bytes are estimated from the percentage: 50% of 200,000,000 bytes shows "100.0 MB".
        const double bytes = static_cast<double>(fileSize_) * percent / 100.0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                          started_.value_or(std::chrono::steady_clock::now()))
                .count();
        // With no start time recorded, the elapsed time is zero and the rate prints as "-".
        const std::string rate = seconds > 0 ? megabytes(bytes / seconds) + "/s" : "-";
        char text[160];
        std::snprintf(
            text, sizeof text,
            line_.terminal() ? "uploading %3d%%  %s of %s  %s   " : "uploading %d%%  %s of %s  %s",
            percent, megabytes(bytes).c_str(), megabytes(fileSize_).c_str(), rate.c_str());
        line_.show(percent, text);
    }
    void onFailed(const QString& message) override {
        line_.endLine();
        std::fprintf(stderr, "trevalo publish: the upload failed: %s\n",
                     message.isEmpty() ? "no reason given" : message.toStdString().c_str());
        finish(1);
    }
    void onCanceled() override {
        line_.endLine();
        std::fprintf(stderr, "trevalo publish: the upload was cancelled\n");
        finish(kCancelled);
    }
    void onFinished() override {
        line_.endLine();
        const auto& video = publisher_.publishBean();
        std::printf("published %s to %s as \"%s\"\n", video->filePath().c_str(),
                    MyAccountManager::platformName(publisher_.platformCode()).toStdString().c_str(),
                    video->pName().c_str());
        std::fflush(stdout);
        // The platform hears which video went where; its answer is not needed.
        publisher_.uploadvideoToPlatform([this] { finish(0); });
    }

  private:
    // The first status wins, so a later failure or cancel callback cannot change an exit already
    // requested.
    void finish(int status) {
        if (done_) return;
        done_ = true;
        QCoreApplication::exit(status);
    }

    // These members hold the publisher whose result is reported, the total byte count for the
    // progress line, the progress line itself, whether the exit was already requested, and the
    // time of the first onStart.
    BasePublisher& publisher_;
    long long fileSize_;
    ProgressLine line_;
    bool done_ = false;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

// There are three results. nullopt means help was printed and `status` is set to 0. A non-empty
// string is the error to report. An empty string means the arguments are complete.
std::optional<std::string> parse(int argc, char** argv, PublishArgs& args, int& status) {
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return std::nullopt;
        }
        if (opt == "--platform" || opt == "--title" || opt == "--tags" || opt == "--tries") {
            if (i + 1 >= argc) return opt + " needs a value";
            const std::string value = argv[++i];
            if (opt == "--platform") {
                if (value == "kovratv") {
                    args.platform = MyAccountManager::kKovraTV;
                } else if (value == "youku") {
                    args.platform = MyAccountManager::kYouku;
                } else {
                    return "--platform is kovratv or youku, not \"" + value + "\"";
                }
            } else if (opt == "--title") {
                args.title = value;
            } else if (opt == "--tags") {
                args.tags = value;
            } else {
                char* end = nullptr;
                // The whole value must be a number from 1 to 100, so "3x", "0" and "101" are
                // refused.
                const long tries = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || tries < 1 || tries > 100)
                    return "--tries takes a number from 1 to 100, not \"" + value + "\"";
                args.tries = static_cast<int>(tries);
            }
        } else if (opt.starts_with("-") && opt != "-") {
            return "unknown option " + opt;
        } else if (args.file.empty()) {
            args.file = opt;
        } else {
            return "more than one file given";
        }
    }
    if (args.file.empty()) return std::string("no file given");
    if (!args.platform) return std::string("--platform is missing");
    if (args.title.empty()) return std::string("--title is missing or empty");
    return std::string();
}

}  // namespace

int runPublishCommand(int argc, char** argv) {
    PublishArgs args;
    // Set only by the help path, which is the only case where parse returns nullopt.
    int helpStatus = -1;
    const std::optional<std::string> why = parse(argc, argv, args, helpStatus);
    if (!why) return helpStatus;
    if (!why->empty()) return usageError(*why);

    std::error_code error;
    // absolute and file_size share one error code, so a failure in either is reported.
    // is_regular_file then rejects a path that exists but is not a regular file.
    const std::filesystem::path path = std::filesystem::absolute(args.file, error);
    const auto size = std::filesystem::file_size(path, error);
    if (error || !std::filesystem::is_regular_file(path)) {
        std::fprintf(stderr, "trevalo publish: cannot read %s: %s\n", args.file.c_str(),
                     error ? error.message().c_str() : "not a regular file");
        return 1;
    }
    // access checks that the file is actually readable, not just present.
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "trevalo publish: cannot read %s: %s\n", args.file.c_str(),
                     std::strerror(errno));
        return 1;
    }

    // These are static because QCoreApplication keeps referring to argc and argv while it exists.
    static int appArgc = 1;
    static char name[] = "trevalo";
    static char* appArgv[] = {name, nullptr};
    QCoreApplication app(appArgc, appArgv);

    auto video = std::make_shared<PublishVideo>();
    video->setName(path.filename().string());
    video->setFilePath(path.string());
    video->setFileSize(size);
    video->setPName(args.title);
    // The tags text is stored as the video's category.
    video->setPCategory(args.tags);

    std::unique_ptr<BasePublisher> publisher;
    if (*args.platform == MyAccountManager::kKovraTV) {
        auto kovra = std::make_unique<KovraPublisher>();
        // The try count is applied to KovraTV only; Youku ignores --tries.
        kovra->setTries(args.tries);
        publisher = std::move(kovra);
    } else {
        publisher = std::make_unique<YoukuPublisher>();
    }
    publisher->setPublishBean(video);
    // The listener lives on this stack frame until after exec; it is detached near the end before
    // it is destroyed.
    CommandListener listener(*publisher, static_cast<long long>(size));
    publisher->setEventListener(&listener);

    const int code = *args.platform;
    const char* command = code == MyAccountManager::kKovraTV ? "kovratv" : "youku";
    bool cancelled = false;
    StopSignals stopSignals;
    // Only the first signal cancels. The outcome then arrives through onCanceled, which exits with
    // 130.
    QObject::connect(&stopSignals, &StopSignals::received, &app, [&](int) {
        if (cancelled) return;
        cancelled = true;
        publisher->cancelPublish();
    });

    MyAccountManager& accounts = MyAccountManager::shareInstance();
    QTimer::singleShot(0, &app, [&] {
        accounts.initialPlatforms([&](const std::array<MyAccountManager::Restore, 2>& restored) {
            // A signal during the account restore ends with 130 before any upload starts.
            if (cancelled) {
                QCoreApplication::exit(kCancelled);
                return;
            }
            // An unbound platform exits with 1, showing the restore message when there is one and
            // the login command to run.
            if (!accounts.hasLoginedByPlatform(code)) {
                const QString& message = restored[code].message;
                std::fprintf(stderr,
                             "trevalo publish: %s is not bound%s%s; bind it with `trevalo account "
                             "login %s`\n",
                             command, message.isEmpty() ? "" : ": ", message.toStdString().c_str(),
                             code == MyAccountManager::kKovraTV ? "kovratv NAME" : "youku");
                QCoreApplication::exit(1);
                return;
            }
            publisher->initailParams();
            publisher->startPublish();
        });
    });
    const int status = app.exec();
    publisher->uninitial();
    publisher->setEventListener(nullptr);
    return status;
}

}  // namespace trevalo::app
