// Whether a player may be given a sound output. Qt 6.4's FFmpeg player
// writes its sound through the device that QAudioSink::start() returns
// without checking it, and that is none when there is no output device or
// the sound server behind the listed one has gone: the program crashes.
// The check makes that very call first, on a thread of its own.
#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace trevalo {

class SoundOutputCheck {
  public:
    // How long a sound server may take to open an output.
    static constexpr std::chrono::milliseconds kLimit{2000};
    // The default output device, or a null device and why there is none.
    using Done = std::function<void(const QAudioDevice& device, const QString& problem)>;

    // Main thread. Runs `done` once, later, on the main thread, unless
    // `context` is gone by then: with the default output device when a sound
    // sink on it starts, else with a null device (no answer within kLimit
    // counts as none). A check that never answers leaves its thread behind;
    // it holds nothing up.
    static void check(QObject* context, Done done);
};

}  // namespace trevalo
