/*
 * Keeps one WebSocket to the room server, owned through a unique pointer whose deleter leaves the
 * deletion to the event loop. Opening detaches and closes the old socket first. A failure, or a
 * queued close, detaches the socket and, when forceToReconnect is set, starts a single-shot 2 s
 * timer that opens socketServer again. A generation counter, bumped on each detach, makes a close
 * queued before its detach be ignored. Incoming text is parsed as JSON, and a "closeroom" message
 * calls the listener with a null QVariant.
 */
#include "ConnectionUtils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include "Log.h"

namespace {

constexpr const char* kTag = "room";
constexpr int kReopenMs = 2000;

}  // namespace

void ConnectionUtils::DeleteLater::operator()(QWebSocket* socket) const {
    // The socket may be inside one of its own signals.
    socket->deleteLater();
}

ConnectionUtils::ConnectionUtils(QObject* parent) : QObject(parent) {
    _reopen.setSingleShot(true);
    _reopen.setTimerType(Qt::PreciseTimer);
    _reopen.setInterval(kReopenMs);
    // Passing socketServer itself reopens the last URL.
    connect(&_reopen, &QTimer::timeout, this, [this] { openConnection(socketServer); });
}

ConnectionUtils::~ConnectionUtils() {
    closeConnection();
}

void ConnectionUtils::detach() {
    // This removes every connection from the socket to this object, the disconnected lambda
    // included.
    if (_webSocket) _webSocket->disconnect(this);
    ++_generation;
}

void ConnectionUtils::openConnection(const QString& url) {
    _reopen.stop();
    if (_webSocket) {
        detach();
        _webSocket->close();
        _webSocket.reset();
    }
    if (!url.isEmpty()) socketServer = url;
    // The new socket has no Qt parent; the unique pointer owns it.
    _webSocket.reset(new QWebSocket());
    QWebSocket* socket = _webSocket.get();
    connect(socket, &QWebSocket::connected, this, &ConnectionUtils::webSocketDidOpen);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &ConnectionUtils::webSocketDidFail);
    connect(socket, &QWebSocket::textMessageReceived, this,
            &ConnectionUtils::webSocketDidReceiveMessage);
    // A socket that fails reports its error right after this signal: the
    // close is handled once both are in, and only when no error came.
    const quint64 generation = _generation;
    // Example: the lambda captures generation 3. An error then detaches the socket, so _generation
    // becomes 4, and the queued call sees 3 != 4 and skips the close.
    connect(socket, &QWebSocket::disconnected, this, [this, generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == _generation) webSocketDidClose();
            },
            Qt::QueuedConnection);
    });
    socket->open(QNetworkRequest(QUrl(socketServer)));
}

void ConnectionUtils::closeConnection() {
    _reopen.stop();
    if (!_webSocket) return;
    detach();
    _webSocket->close();
    _webSocket.reset();
}

void ConnectionUtils::sendMessage(const QString& message) {
    if (_webSocket && _webSocket->state() == QAbstractSocket::ConnectedState) {
        _webSocket->sendTextMessage(message);
    }
}

void ConnectionUtils::sendMessage(const QByteArray& message) {
    if (_webSocket && _webSocket->state() == QAbstractSocket::ConnectedState) {
        _webSocket->sendBinaryMessage(message);
    }
}

void ConnectionUtils::setForceToReconnect(bool forceToReconnect) {
    _forceToReconnect = forceToReconnect;
}

void ConnectionUtils::setDelegate(std::shared_ptr<OnConnectionListener> delegate) {
    _delegate = std::move(delegate);
}

void ConnectionUtils::webSocketDidOpen() {}

void ConnectionUtils::webSocketDidFail(QAbstractSocket::SocketError /*error*/) {
    const QString text = _webSocket ? _webSocket->errorString() : QString();
    trevalo::logLine(kTag,
                     QStringLiteral(":( Websocket Failed With Error %1").arg(text).toStdString());
    detach();  // its close is not reported: one reopen per socket
    scheduleReopen();
}

void ConnectionUtils::webSocketDidClose() {
    detach();
    scheduleReopen();
}

void ConnectionUtils::scheduleReopen() {
    // Starting the single-shot timer while it is already active restarts it, so repeated failures
    // never queue more than one reopen.
    if (_forceToReconnect) _reopen.start();
}

void ConnectionUtils::webSocketDidReceiveMessage(const QString& message) {
    // Text that is not valid JSON gives a null document, which is not an object, so it is ignored
    // like any other msgtype.
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject() ||
        doc.object().value(QStringLiteral("msgtype")) != QStringLiteral("closeroom")) {
        return;
    }
    // The listener may replace itself while it runs.
    const std::shared_ptr<OnConnectionListener> listener = _delegate;
    if (!listener) return;
    // An exception from the listener is logged and swallowed here rather than passed back into the
    // socket's signal.
    try {
        listener->onConnectionInfo(QVariant());
    } catch (...) {
        trevalo::logLine(kTag, "onConnectionInfo threw; ignored");
    }
}
