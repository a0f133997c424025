/*
 * Checks ConnectionUtils against a loopback WebSocket server built on QWebSocketServer: which
 * incoming messages reach the delegate, when sends go through, reopening through an empty URL, and
 * reconnection after a server close or a failed connect. RoomServer records each accepted socket,
 * the time it was accepted and every text message it receives. Room installs a log sink for each
 * test so log lines can be searched. Everything runs on one thread, driven by spinUntil and
 * spinFor pumping the Qt event loop in 10 ms slices. A single QCoreApplication is made on first
 * use and never destroyed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionUtils.h"
#include "Log.h"

namespace {

using namespace std::chrono_literals;

// The function-local static keeps one application for the whole process; argc and argv are static
// too, because QCoreApplication keeps referring to them after its constructor.
QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "live_room_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Runs the event loop until pred holds; false after `limit` (a bound against
// hangs, not a timing check).
bool spinUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limit.count()) return false;
        // The 10 ms bound lets pending socket events run, then returns so pred is checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Always runs the whole span, unlike spinUntil; used where the test must show that nothing more
// happens.
void spinFor(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A loopback WebSocket server that keeps every connection it accepted.
class RoomServer {
  public:
    // Listens on a port of its own unless asked not to.
    explicit RoomServer(bool listening = true) {
        // Port 0 lets the system pick a free port.
        if (listening) listen(0);
    }

    bool listen(quint16 port) {
        const bool ok = server_.listen(QHostAddress::LocalHost, port);
        // The loop drains every pending connection, since one signal can stand for several; each
        // socket is reparented to the server and so lives until the RoomServer is destroyed.
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            while (QWebSocket* s = server_.nextPendingConnection()) {
                s->setParent(&server_);
                QObject::connect(s, &QWebSocket::textMessageReceived, &server_,
                                 [this](const QString& m) { received.push_back(m); });
                accepted.push_back(s);
                // Same index as accepted, so acceptedAt[i] is when accepted[i] arrived.
                acceptedAt.push_back(clock_.elapsed());
            }
        });
        // Read after listen, so with port 0 it holds the port actually chosen.
        port_ = server_.serverPort();
        return ok;
    }

    QString url(const QString& path = "/room?id=7") const {
        return QStringLiteral("ws://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    quint16 port() const { return port_; }
    qint64 now() const { return clock_.elapsed(); }

    std::vector<QWebSocket*> accepted;
    std::vector<qint64> acceptedAt;  // ms on the server's clock
    std::vector<QString> received;

  private:
    QWebSocketServer server_{QStringLiteral("room"), QWebSocketServer::NonSecureMode};
    quint16 port_ = 0;
    // Started at construction; all times are milliseconds since then.
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

class Listener : public OnConnectionListener {
  public:
    void onConnectionInfo(const QVariant& info) override { infos.push_back(info); }
    std::vector<QVariant> infos;
};

class Room : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { app(); }

    void SetUp() override {
        // Both the sink and lines() take mutex_; lines() returns a copy, so a caller can scan it
        // while more lines arrive.
        trevalo::setLogSink([this](std::string_view tag, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(std::string(tag) + ": " + std::string(line));
        });
    }
    // Removing the sink keeps it from writing into a destroyed fixture's lines_.
    void TearDown() override { trevalo::setLogSink({}); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(Room, OnlyCloseroomReachesTheListenerOncePerMessage) {
    RoomServer server;
    ConnectionUtils room;
    auto listener = std::make_shared<Listener>();
    room.setDelegate(listener);
    room.openConnection(server.url());
    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 1; }));
    QWebSocket* peer = server.accepted[0];

    // Each differs from the one accepted form in a single way: another type, a bare word, broken
    // JSON, an array, upper case, another key, a non-string value.
    const QString ignored[] = {
        R"({"msgtype":"other"})",
        "closeroom",
        "not json {",
        R"(["msgtype","closeroom"])",
        R"({"msgtype":"CLOSEROOM"})",
        R"({"type":"closeroom"})",
        R"({"msgtype":["closeroom"]})",
    };
    for (const QString& m : ignored) peer->sendTextMessage(m);
    // The right text in a binary frame is ignored too.
    peer->sendBinaryMessage(R"({"msgtype":"closeroom"})");
    // Messages arrive in order: once this one is handled, so are the others.
    peer->sendTextMessage(R"({"msgtype":"closeroom","room_id":"7"})");
    ASSERT_TRUE(spinUntil([&] { return !listener->infos.empty(); }));
    spinFor(100ms);
    ASSERT_EQ(listener->infos.size(), 1u);
    // The listener gets a null QVariant, not the message, even though room_id was present.
    EXPECT_TRUE(listener->infos[0].isNull());

    peer->sendTextMessage(R"({"msgtype":"closeroom"})");
    ASSERT_TRUE(spinUntil([&] { return listener->infos.size() == 2; }));

    // Without a listener the message is dropped.
    room.setDelegate(nullptr);
    peer->sendTextMessage(R"({"msgtype":"closeroom"})");
    spinFor(100ms);
    EXPECT_EQ(listener->infos.size(), 2u);
}

TEST_F(Room, MessagesAreSentOnlyWhileOpen) {
    RoomServer server;
    ConnectionUtils room;
    // One send before any socket exists and one while it is still connecting; neither may arrive
    // later.
    room.sendMessage(QStringLiteral("before open"));
    room.openConnection(server.url());
    room.sendMessage(QStringLiteral("while connecting"));
    // Keep sending until one arrives: the socket is open by then.
    ASSERT_TRUE(spinUntil([&] {
        room.sendMessage(QStringLiteral("open"));
        return !server.received.empty();
    }));
    // "open" arrives first, so the two early sends were dropped, not queued.
    EXPECT_EQ(server.received.front(), "open");

    room.closeConnection();
    spinFor(100ms);  // what was sent before the close arrives
    const size_t count = server.received.size();
    room.sendMessage(QStringLiteral("after close"));
    spinFor(100ms);
    EXPECT_EQ(server.received.size(), count);
    // Every message the server saw is "open": nothing from before the open or after the close got
    // through.
    for (const QString& m : server.received) EXPECT_EQ(m, "open");
}

TEST_F(Room, AnEmptyUrlReopensThePreviousServer) {
    RoomServer server;
    ConnectionUtils room;
    room.openConnection(server.url("/room?id=42"));
    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 1; }));
    // No argument reuses the last URL, path and query included.
    room.openConnection();  // replaces the open socket
    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 2; }));
    room.closeConnection();
    // An explicit empty string acts like no argument, even after closeConnection.
    room.openConnection(QString(""));
    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 3; }));
    for (QWebSocket* s : server.accepted) {
        EXPECT_EQ(s->requestUrl().path(), "/room");
        EXPECT_EQ(s->requestUrl().query(), "id=42");
    }
}

TEST_F(Room, ForcedReconnectionAfterServerCloseAndAfterFailure) {
    // Closed by the server.
    RoomServer server;
    ConnectionUtils closed;
    closed.setForceToReconnect(true);
    closed.openConnection(server.url("/closed"));

    // Failed: nothing listens on the port yet.
    quint16 port = 0;
    {
        // The probe takes a free port and is destroyed at the end of the block, leaving a known
        // port with nothing listening, so the first connect there fails.
        const RoomServer probe;
        port = probe.port();
    }
    RoomServer late(false);
    ConnectionUtils failed;
    failed.setForceToReconnect(true);
    failed.openConnection(QStringLiteral("ws://127.0.0.1:%1/failed").arg(port));

    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 1; }));
    ASSERT_TRUE(spinUntil([&] {
        for (const std::string& l : lines()) {
            // rfind at position 0 is a prefix test: the line must begin with the room tag and this
            // text.
            if (l.rfind("room: :( Websocket Failed With Error ", 0) == 0) return true;
        }
        return false;
    }));
    // The port listens only after the failure was logged, so the reconnect, not the first attempt,
    // reaches late.
    ASSERT_TRUE(late.listen(port));
    const qint64 closedAt = server.now();
    server.accepted[0]->close();

    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 2 && !late.accepted.empty(); }));
    // Reopened once, 2.0 s after the close, with the same URL.
    EXPECT_GE(server.acceptedAt[1] - closedAt, 1990);
    EXPECT_EQ(server.accepted[1]->requestUrl().path(), "/closed");
    EXPECT_EQ(late.accepted[0]->requestUrl().path(), "/failed");
    // 300 ms later still one reconnect each: a reopened socket does not keep reopening.
    spinFor(300ms);
    EXPECT_EQ(server.accepted.size(), 2u);
    EXPECT_EQ(late.accepted.size(), 1u);
}

TEST_F(Room, StaysClosedWithoutForceOrAfterCloseConnection) {
    RoomServer server;
    ConnectionUtils unforced;  // forceToReconnect is false by default
    ConnectionUtils cancelled;
    cancelled.setForceToReconnect(true);
    unforced.openConnection(server.url("/unforced"));
    cancelled.openConnection(server.url("/cancelled"));
    ASSERT_TRUE(spinUntil([&] { return server.accepted.size() == 2; }));
    for (QWebSocket* s : server.accepted) s->close();
    spinFor(200ms);
    // The reopen is pending now; closing the connection cancels it.
    cancelled.closeConnection();
    // 2500 ms is past the 2.0 s delay seen above, yet neither client has reconnected.
    spinFor(2500ms);
    EXPECT_EQ(server.accepted.size(), 2u);
}

}  // namespace
