/*
 * Turns SIGINT, SIGTERM, SIGHUP and, on request, SIGUSR1 into the received signal on the event
 * loop. The handler writes the signal number as one byte into one end of a socket pair held in
 * globals, and a notifier on the other end drains it. When socketpair fails, no handler is
 * installed and ok() stays false.
 */
#include "StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "Log.h"

namespace trevalo {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by the notifier; set while an object lives.
int g_fds[2] = {-1, -1};
void (*volatile g_hook)() = nullptr;
volatile sig_atomic_t g_pauseCaught = 0;

void onSignal(int signal) {
    // errno is saved and restored because the write may change it under the interrupted code.
    const int saved = errno;
    if (auto hook = g_hook; hook && signal != SIGUSR1) hook();
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The socket is non-blocking, so a full pair drops the byte instead of stalling the handler.
    [[maybe_unused]] const ssize_t n = write(g_fds[0], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(void (*hook)(), QObject* parent) : QObject(parent) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        logLine("signals", std::string("cannot make a socket pair: ") + std::strerror(errno) +
                               "; signals end the program at once");
        return;
    }
    g_hook = hook;
    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        while (read(g_fds[1], &byte, 1) == 1) emit received(byte);
    });
    for (int s : kSignals) install(s);
}

void StopSignals::catchPauseSignal() {
    if (!notifier_) return;
    install(SIGUSR1);
    g_pauseCaught = 1;
}

void StopSignals::install(int signal) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    for (int s : kSignals) std::signal(s, SIG_DFL);
    if (g_pauseCaught) std::signal(SIGUSR1, SIG_DFL);
    g_pauseCaught = 0;
    g_hook = nullptr;
    close(g_fds[0]);
    close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

}  // namespace trevalo
