// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a logout, a closed terminal), and on
// request SIGUSR1 (pause or resume), handed to the Qt event loop: the
// handler only writes the signal's number into a socket pair, and a notifier
// on the main thread reads it.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace trevalo {

class StopSignals : public QObject {
    Q_OBJECT

  public:
    // Main thread, one object at a time. Installs the handlers; `hook`, when
    // given, also runs inside the handler and must be async-signal-safe.
    explicit StopSignals(void (*hook)() = nullptr, QObject* parent = nullptr);
    // Main thread. Gives the signals back their default actions.
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Also hands SIGUSR1 over (not to the hook), until destruction. Main
    // thread.
    void catchPauseSignal();

    // False when the handlers could not be installed.
    bool ok() const { return notifier_ != nullptr; }

  signals:
    // Main thread, once for every signal that arrived.
    void received(int signal);

  private:
    static void install(int signal);
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace trevalo
