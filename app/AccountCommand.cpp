/*
 * Runs the `account` subcommands against the shared account manager. Status, login and logout each
 * open a short-lived QCoreApplication through runLoop. A zero-delay timer then starts the
 * manager's asynchronous call, and the loop ends with whatever status that call's callback passes
 * to exit. KovraTV login reads and checks the password locally before any request is made. Youku
 * login prints the authorisation address and accepts either the redirected address or the bare
 * code. After a successful call, printState reports the platform's new state on standard output.
 */
#include "AccountCommand.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "AccountInput.h"
#include "MyAccountManager.h"
#include "ServiceConfig.h"
#include "SettingsStore.h"
#include "YoukuAuthorize.h"

namespace trevalo::app {
namespace {

// The platform codes also index the restore results in status(), so restored[kYouku] and
// restored[kKovra] hold each platform's message.
constexpr int kYouku = MyAccountManager::kYouku;
constexpr int kKovra = MyAccountManager::kKovraTV;

constexpr const char* kUsage =
    "usage: trevalo account status\n"
    "       trevalo account login kovratv NAME\n"
    "       trevalo account login youku\n"
    "       trevalo account logout kovratv|youku\n"
    "  status: both platforms, bound or not, and the account name.\n"
    "  login kovratv: the password is read from the terminal without echo, or\n"
    "  from the first line of standard input.\n"
    "  login youku: prints the authorisation address, then reads the address\n"
    "  the browser was sent to (or the bare code) from standard input.\n";

// Status 2 means bad arguments, which keeps it apart from 1 for a refused or failed request.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Only the exact lower-case words are accepted. Any other word, such as "Youku", gives nullopt,
// and the callers then fall back to usage.
std::optional<int> platformCode(const char* name) {
    if (std::strcmp(name, "youku") == 0) return kYouku;
    if (std::strcmp(name, "kovratv") == 0) return kKovra;
    return std::nullopt;
}

// Every code other than kYouku prints as kovratv, which is correct for the two codes that
// platformCode produces.
const char* commandName(int code) {
    return code == kYouku ? "youku" : "kovratv";
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// One line of standard input without its line end; nullopt at its end.
std::optional<std::string> readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Drops a carriage return left by CRLF input, so "secret\r\n" gives "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password: typed without echo on a terminal, else the first line of
// standard input.
std::optional<std::string> readPassword(const std::string& name) {
    // Piped input gets no prompt and no change to terminal settings.
    if (!isatty(STDIN_FILENO)) return readLine();
    std::fprintf(stderr, "KovraTV password for %s: ", name.c_str());
    std::fflush(stderr);
    termios saved{};
    // When the terminal attributes cannot be read, the password is still read but is echoed, and
    // nothing is restored afterwards.
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH discards anything typed but not yet read before echo is switched off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::optional<std::string> password = readLine();
    // The saved settings come back even when readLine reached the end of input.
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Ends the prompt line, because the user's Enter was not echoed.
    std::fputc('\n', stderr);
    return password;
}

void printState(MyAccountManager& manager, int code) {
    const std::string name = utf8(manager.accountName(code));
    const std::string platform = utf8(MyAccountManager::platformName(code));
    // There are three cases. A bound account is shown with its name. An unbound platform that
    // still stores a name shows that name as kept. Otherwise the line says only "not bound".
    if (manager.hasLoginedByPlatform(code)) {
        std::printf("%s (%s): bound as %s\n", commandName(code), platform.c_str(), name.c_str());
    } else if (!name.empty()) {
        std::printf("%s (%s): not bound (account %s kept)\n", commandName(code), platform.c_str(),
                    name.c_str());
    } else {
        std::printf("%s (%s): not bound\n", commandName(code), platform.c_str());
    }
    std::fflush(stdout);
}

// Runs `start` in an event loop until it calls its argument with the exit
// status.
int runLoop(const std::function<void(std::function<void(int)>)>& start) {
    // These are static because QCoreApplication keeps referring to argc and argv for as long as it
    // exists.
    static int argc = 1;
    static char name[] = "trevalo";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The zero-delay timer makes start run only after exec has begun, so the exit call made from
    // the callback actually ends this loop.
    QTimer::singleShot(0, &app,
                       [&start] { start([](int status) { QCoreApplication::exit(status); }); });
    return app.exec();
}

int status() {
    return runLoop([](std::function<void(int)> exit) {
        MyAccountManager& manager = MyAccountManager::shareInstance();
        manager.initialPlatforms([&manager, exit](const auto& restored) {
            int result = 0;
            // Both platforms are always printed. A restore message for either one sets the status
            // to 1 but does not stop the other platform's line.
            for (int code : {kYouku, kKovra}) {
                printState(manager, code);
                if (!restored[code].message.isEmpty()) {
                    std::fprintf(stderr, "trevalo: %s: %s\n", commandName(code),
                                 utf8(restored[code].message).c_str());
                    result = 1;
                }
            }
            exit(result);
        });
    });
}

// For Youku, `account` carries the authorisation code and `password` is empty. On failure the
// message goes to standard error with status 1; on success the new state is printed with status 0.
int finishLogin(int code, const QString& account, const QString& password) {
    return runLoop([code, account, password](std::function<void(int)> exit) {
        MyAccountManager& manager = MyAccountManager::shareInstance();
        manager.loginByPlatForm(code, account, password,
                                [&manager, code, exit](bool success, const QString& message) {
                                    if (!success) {
                                        std::fprintf(stderr, "trevalo: %s login failed: %s\n",
                                                     commandName(code), utf8(message).c_str());
                                        exit(1);
                                        return;
                                    }
                                    printState(manager, code);
                                    exit(0);
                                });
    });
}

// The password is read and validated before any event loop or request exists, so a rejected input
// costs no network call.
int loginKovra(const std::string& name) {
    const std::optional<std::string> password = readPassword(name);
    if (!password) {
        std::fprintf(stderr, "trevalo: no password was given on standard input\n");
        return 1;
    }
    const QString account = QString::fromStdString(name);
    const QString secret = QString::fromStdString(*password);
    // A non-empty alert means the input was refused locally; its text is shown and the status is
    // 1.
    const QString alert = AccountInput::checkInputValid(account, secret, true);
    if (!alert.isEmpty()) {
        std::fprintf(stderr, "trevalo: %s\n", utf8(alert).c_str());
        return 1;
    }
    return finishLogin(kKovra, account, secret);
}

int loginYouku() {
    // The address goes alone to standard output so a script can capture it, while the instructions
    // go to standard error.
    std::printf("%s\n",
                utf8(youkuAuthorizeAddress(ServiceConfig(SettingsStore::standard()))).c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Open the address above in a browser and allow the access; then enter the "
                 "address the browser was sent to, or the code:\n");
    const std::optional<std::string> line = readLine();
    if (!line) {
        std::fprintf(stderr, "trevalo: no address or code was given on standard input\n");
        return 1;
    }
    const QString answer = QString::fromStdString(*line).trimmed();
    std::optional<QString> code = authorizationCode(answer);
    if (!code && !answer.isEmpty() && !answer.contains(QLatin1String("://")) &&
        !answer.contains(QLatin1Char(' '))) {
        code = answer;  // the bare code
    }
    if (!code) {
        std::fprintf(stderr, "trevalo: \"%s\" holds no authorisation code (\"code=...\")\n",
                     line->c_str());
        return 1;
    }
    return finishLogin(kYouku, *code, QString());
}

int logout(int code) {
    return runLoop([code](std::function<void(int)> exit) {
        MyAccountManager& manager = MyAccountManager::shareInstance();
        manager.logoutByPlatform(code,
                                 [&manager, code, exit](bool success, const QString& message) {
                                     if (!success) {
                                         std::fprintf(stderr, "trevalo: %s logout: %s\n",
                                                      commandName(code), utf8(message).c_str());
                                         exit(1);
                                         return;
                                     }
                                     printState(manager, code);
                                     exit(0);
                                 });
    });
}

}  // namespace

// The help flags count only as the sole argument. `login kovratv` needs exactly one NAME and
// `login youku` takes none. An unknown platform word yields nullopt, which matches neither code,
// so it falls to usage.
int runAccountCommand(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) return status();
    if (argc >= 3 && std::strcmp(argv[1], "login") == 0) {
        const std::optional<int> code = platformCode(argv[2]);
        if (code == kKovra && argc == 4) return loginKovra(argv[3]);
        if (code == kYouku && argc == 3) return loginYouku();
        return usage();
    }
    if (argc == 3 && std::strcmp(argv[1], "logout") == 0) {
        const std::optional<int> code = platformCode(argv[2]);
        // An unknown platform for logout falls through to the usage return below.
        if (code) return logout(*code);
    }
    return usage();
}

}  // namespace trevalo::app
