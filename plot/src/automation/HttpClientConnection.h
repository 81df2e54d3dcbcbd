#pragma once

// One accepted remote-control connection: reads one request at a time,
// routes it, and answers it at once (welcome page, 400, 404, 403) or with the
// command hub's outcome of its own command. Further requests may follow on
// the same connection. Lives in the GUI thread.

#include "automation/HttpLimits.h"
#include "automation/HttpRequest.h"
#include "automation/HttpRequestReader.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QTcpSocket;

class HttpClientConnection : public QObject {
    Q_OBJECT

public:
    using Request = HttpRequest;

    // What a waiting request asked the hub for.
    enum class Command { None, Start, Stop, SetParameters };
    enum class Answer {
        ConnectionOK,
        Success,
        InternalServerError,
        CannotOverwrite,
        Forbidden,
        NotFound,
        BadRequest
    };
    // Who hears a hub outcome: the connection whose command the hub is
    // running right now, a connection that waits, or either.
    enum class Reach { Caller, Waiting, Either };

    // The socket stays the server's child; the connection closes it when it
    // is dropped or disconnected, once what it has written is out.
    HttpClientConnection(QTcpSocket *socket, QObject *parent, const HttpLimits &limits);

    // A hub outcome about `about` (None: any command).
    void hubOutcome(Command about, Answer answer, Reach reach);

    // Closed: it holds no socket any more. One that is closing still does.
    bool isClosed() const { return closed; }
    // Quiet for at least `quiet`, with no request being read or served and
    // nothing to write: it can go without losing anything.
    bool isIdleFor(std::chrono::milliseconds quiet) const;
    // Nothing came from the peer yet, nor waits to be read.
    bool isSilent() const;
    // Whether it has carried a request through to its answer.
    bool hasAnswered() const { return answered > 0; }
    // Whether bytes from the peer wait to be read, in Qt's buffer or the
    // system's.
    static bool hasUnreadBytes(const QTcpSocket &socket);
    // When bytes last came in or went out.
    std::chrono::steady_clock::time_point lastActivity() const { return active; }
    // The peer as "address port number".
    QString peer() const;
    // Closes an idle connection at once, with a warning (none when it is empty).
    void evict(const QString &warning);

signals:
    void clientCtrl_Start();
    void clientCtrl_Stop();
    void clientCtrl_SetParameters(QHash<QString, QString> parameters);

private slots:
    void readyRead();
    void bytesWritten();

private:
    void processRequest();
    void command(Command what, void (HttpClientConnection::*signal)());
    void setParameters(const QString &query);
    void sendResponse(Answer answer);
    void drop(const QString &warning);
    void finish();
    void shutDownWritingOnceFlushed();
    void close();

    QTcpSocket *socket;
    Request request;
    HttpRequestReader reader;
    const HttpLimits limits;
    QTimer idleTimer;
    QTimer lingerTimer; // closing: the peer's time to take the last answer
    Command waitingFor = Command::None;
    bool calling = false; // inside the hub call of this connection's command
    bool closed = false;
    bool closing = false; // no more requests; closed once what is written is out
    bool spoken = false;  // a byte came in
    int answered = 0;
    std::chrono::steady_clock::time_point active = std::chrono::steady_clock::now();
};
