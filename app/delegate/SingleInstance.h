// One window per user and home folder: the first start takes a lock file
// and listens on a local socket; a later start finds the lock taken and asks
// the first, over the socket, to raise its window.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace trevalo {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // Main thread. `folder` holds the lock file (the application's home).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first instance: it holds the lock and listens.
    bool isFirst() const { return server_ != nullptr; }
    // True when another process holds the lock. Neither is true when the
    // lock or the socket cannot be made: the program then runs on its own.
    bool anotherRuns() const { return anotherRuns_; }

    // A later instance: asks the first to raise its window. False, with
    // *error set, when it did not take the request within `timeoutMs`.
    // Main thread.
    bool askFirstToRaise(QString* error, int timeoutMs = 3000);

    // The local socket's name for `folder`.
    static QString serverName(const QString& folder);

  signals:
    // The first instance, main thread: a later start asked for the window.
    void raiseRequested();

  private:
    QString name_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    bool anotherRuns_ = false;
};

}  // namespace trevalo
