// The WebSocket connection of a live host's room: reports when the server
// closes the room and, when asked to, reopens a connection that failed or
// was closed 2.0 s later.
//
// Use on one thread, one with a Qt event loop: every call, the socket's
// events, the listener and the delayed reopen run on the object's thread.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "OnConnectionListener.h"

class QWebSocket;

class ConnectionUtils : public QObject {
    Q_OBJECT

  public:
    // Opens nothing.
    explicit ConnectionUtils(QObject* parent = nullptr);
    // Closes the socket; nothing is reopened.
    ~ConnectionUtils() override;
    ConnectionUtils(const ConnectionUtils&) = delete;
    ConnectionUtils& operator=(const ConnectionUtils&) = delete;

    // Drops the current socket without it reporting anything, remembers a
    // non-empty url as socketServer and opens a new socket to socketServer.
    // An empty url reuses the previous one. A pending reopen is cancelled.
    void openConnection(const QString& url = QString());

    // Drops the socket without it reporting anything; a pending reopen is
    // cancelled too, so the connection stays closed.
    void closeConnection();

    // Sends a text (or binary) message when the socket is open; otherwise
    // the message is dropped without notice.
    void sendMessage(const QString& message);
    void sendMessage(const QByteArray& message);

    // When true, a socket that fails or is closed by the server is reopened
    // 2.0 s later with the same URL, without limit on the attempts.
    bool forceToReconnect() const { return _forceToReconnect; }
    void setForceToReconnect(bool forceToReconnect);

    // The listener, held strongly; may be null.
    std::shared_ptr<OnConnectionListener> delegate() const { return _delegate; }
    void setDelegate(std::shared_ptr<OnConnectionListener> delegate);

  private:
    struct DeleteLater {
        void operator()(QWebSocket* socket) const;
    };

    void webSocketDidOpen();
    void webSocketDidFail(QAbstractSocket::SocketError error);
    void webSocketDidReceiveMessage(const QString& message);
    void webSocketDidClose();
    // Stops listening to the socket; it reports nothing more, not even a
    // close that is still queued.
    void detach();
    void scheduleReopen();

    std::unique_ptr<QWebSocket, DeleteLater> _webSocket;
    QString socketServer;
    bool _forceToReconnect = false;
    std::shared_ptr<OnConnectionListener> _delegate;
    QTimer _reopen;
    quint64 _generation = 0;  // counts detached sockets
};
