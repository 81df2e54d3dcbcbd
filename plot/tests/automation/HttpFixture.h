#pragma once

// A remote-control server on a reserved loopback port over the stub hub, and
// a raw client that writes bytes and collects what comes back.

#include "HubFixture.h"

#include "automation/HttpServer.h"
#include "common/LogLineLimit.h"

#include <velktest/FreePort.h>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/ioctl.h>

namespace answers {
inline const QByteArray welcome =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 59\r\n\r\n"
    "<h3>Welcome to Merovix data acquisition remote control</h3>";
inline const QByteArray success =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\nSuccess";
inline const QByteArray internalError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
inline const QByteArray cannotOverwrite =
    "HTTP/1.1 599 Cannot Overwrite\r\nContent-Length: 0\r\n\r\n";
inline const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
inline const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
// The welcome page as a connection's last answer.
inline const QByteArray welcomeLast =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 59\r\nConnection: close\r\n\r\n"
    "<h3>Welcome to Merovix data acquisition remote control</h3>";
} // namespace answers

inline QByteArray get(const QByteArray &target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

class RawClient {
public:
    explicit RawClient(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
    }

    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Everything received once at least `size` bytes are in (or after 5 s).
    QByteArray receive(qsizetype size) {
        static_cast<void>(QTest::qWaitFor([&] { return collect().size() >= size; }, 5000));
        return received;
    }
    // Everything received once the server has answered a probe on another
    // connection, sent now: the server reads, answers and writes in turn, so
    // an answer it owed this connection would be here first.
    QByteArray receivedByProbe(quint16 port) {
        RawClient probe(port);
        probe.send(get("/merovix"));
        EXPECT_EQ(probe.receive(answers::welcome.size()), answers::welcome) << "the probe";
        // What the kernel already holds for this connection, into the socket.
        int pending = 0;
        if (::ioctl(int(socket.socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0)
            static_cast<void>(socket.waitForReadyRead(5000));
        return collect();
    }
    // Whether the server closed the connection (waiting up to 5 s).
    bool closedByServer() {
        return QTest::qWaitFor(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
    // True when the server closed the connection without an answer.
    bool droppedUnanswered() { return closedByServer() && collect().isEmpty(); }

    QTcpSocket socket;
    bool connected = false;

    const QByteArray &collect() {
        received += socket.readAll();
        return received;
    }

private:
    QByteArray received;
};

class HttpFixture : public HubFixture {
protected:
    HttpFixture() {
        control.acquiring = true; // the stub allows start and stop alike
        // The connection lines are held to a few a second a process: each
        // test counts its own from a fresh window.
        velk::logging::LogLineLimit::restartWindows();
    }

    void listen(const HttpLimits &limits = HttpLimits()) {
        server = std::make_unique<HttpServer>(nullptr, &hub, QHostAddress::LocalHost, port, limits);
        ASSERT_TRUE(server->isListening());
    }
    std::unique_ptr<RawClient> client() {
        auto c = std::make_unique<RawClient>(port);
        EXPECT_TRUE(c->connected);
        return c;
    }
    // A newcomer that sends `request` anew while the server refuses it
    // (closes it unread) until `taken` tells it was let in: that one, or
    // null after 5 s. `attempts` counts the connections tried.
    std::unique_ptr<RawClient> letIn(const QByteArray &request,
                                     const std::function<bool(RawClient &)> &taken, int &attempts) {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            auto newcomer = client();
            ++attempts;
            newcomer->send(request);
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    return taken(*newcomer) ||
                           newcomer->socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000));
            if (taken(*newcomer))
                return newcomer;
        }
        return nullptr;
    }
    // The same for the welcome page.
    std::unique_ptr<RawClient> letInForWelcome(int &attempts) {
        return letIn(
            get("/merovix"), [](RawClient &c) { return c.collect() == answers::welcome; },
            attempts);
    }

    // Waits for a report line (the hub writes after the request is read).
    bool reported(const QString &line) {
        return QTest::qWaitFor([&] { return reports.contains(line); }, 5000);
    }

    const quint16 port = velktest::reservedPort();
    std::unique_ptr<HttpServer> server;
};
