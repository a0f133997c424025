#include "SoundOutputCheck.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>

namespace trevalo {
namespace {

// One probe at a time: a sound server that does not answer holds one thread.
std::mutex& probeLock() {
    static std::mutex lock;
    return lock;
}

// Empty when a sink on `device` starts; else why it does not.
QString probe(const QAudioDevice& device) {
    std::lock_guard lock(probeLock());
    QAudioSink sink(device, device.preferredFormat());
    if (sink.start() == nullptr) {
        return QStringLiteral("the sound output \"%1\" cannot be opened (error %2)")
            .arg(device.description())
            .arg(static_cast<int>(sink.error()));
    }
    sink.stop();
    return {};
}

}  // namespace

void SoundOutputCheck::check(QObject* context, Done done) {
    // The first answer counts: the probe's, or the time limit's. Main thread.
    auto finish = std::make_shared<Done>(std::move(done));
    auto answer = [finish, context = QPointer<QObject>(context)](const QAudioDevice& device,
                                                                 const QString& problem) {
        if (!*finish || !context) return;
        const Done run = std::move(*finish);
        *finish = nullptr;
        run(device, problem);
    };

    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (QMediaDevices::audioOutputs().isEmpty() || device.isNull()) {
        QMetaObject::invokeMethod(
            context, [answer] { answer({}, QStringLiteral("there is no sound output device")); },
            Qt::QueuedConnection);
        return;
    }
    QThread* thread = QThread::create([answer, device] {
        const QString problem = probe(device);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;  // the program is ending
        QMetaObject::invokeMethod(
            app,
            [answer, device, problem] {
                answer(problem.isEmpty() ? device : QAudioDevice(), problem);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    QTimer::singleShot(kLimit, context, [answer] {
        answer({}, QStringLiteral("the sound server did not open an output within %1 ms")
                       .arg(kLimit.count()));
    });
}

}  // namespace trevalo
