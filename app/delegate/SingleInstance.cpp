/*
 * Makes sure only one instance runs per user and folder. serverName hashes the absolute folder
 * path with SHA-1, keeps 16 hex digits and puts the user id in front, so every user and folder
 * gets its own socket name. The constructor tries the lock file once without waiting. The process
 * that wins listens on a user-only local server and emits raiseRequested for each "raise" line it
 * receives. A process that finds the lock held sets anotherRuns_ and is expected to call
 * askFirstToRaise.
 */
#include "SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "Log.h"

namespace trevalo {
namespace {

constexpr const char* kTag = "instance";
const QByteArray kRaise = "raise\n";

}  // namespace

// For example, uid 1000 gives "trevalo-1000-" followed by 16 hex digits.
QString SingleInstance::serverName(const QString& folder) {
    const QByteArray hash =
        QCryptographicHash::hash(QDir(folder).absolutePath().toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("trevalo-%1-%2")
        .arg(getuid())
        .arg(QString::fromLatin1(hash.toHex().left(16)));
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), name_(serverName(folder)), lock_(QDir(folder).filePath(".instance.lock")) {
    QDir().mkpath(folder);
    // A lock left by a process that died is taken over.
    lock_.setStaleLockTime(0);
    if (!lock_.tryLock(0)) {
        // Only LockFailedError means another process holds the lock. Other errors, such as
        // permissions, leave both isFirst and anotherRuns false.
        anotherRuns_ = lock_.error() == QLockFile::LockFailedError;
        if (!anotherRuns_) {
            logLine(kTag, "cannot take the lock in " + folder.toStdString() +
                              "; running without the one-window check");
        }
        return;
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // This process now holds the lock, so no running instance owns the name, and a leftover socket
    // would make listen fail.
    QLocalServer::removeServer(name_);  // left by a process that died
    if (!server->listen(name_)) {
        logLine(kTag, "cannot listen on " + name_.toStdString() + ": " +
                          server->errorString().toStdString());
        // The server is not kept, so isFirst stays false.
        delete server;
        return;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection. Each socket deletes itself once it disconnects.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only whole lines are compared. A partial line waits for more data, and lines
                // other than "raise" are ignored.
                while (socket->canReadLine()) {
                    if (socket->readLine() == kRaise) {
                        logLine(kTag, "a second start asked for the window");
                        emit raiseRequested();
                    }
                }
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askFirstToRaise(QString* error, int timeoutMs) {
    // The first instance may hold the lock and not listen yet.
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Retries every 100 ms, because the first instance may hold the lock before it listens.
        socket.connectToServer(name_);
        if (socket.waitForConnected(timeoutMs)) break;
        // The elapsed time is checked only after a failed connect, so the total wait can pass
        // timeoutMs by up to one more wait.
        if (waited.elapsed() >= timeoutMs) {
            *error = socket.errorString();
            return false;
        }
        QThread::msleep(100);
    }
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    // True means the request was written, not that the first instance has acted on it.
    socket.disconnectFromServer();
    return true;
}

}  // namespace trevalo
