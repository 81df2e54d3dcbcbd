#pragma once

// One accepted remote-control connection: reads one request at a time,
// routes it, and answers it at once (welcome page, 404, 403) or with the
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
        NotFound
    };
    // Who hears a hub outcome: the connection whose command the hub is
    // running right now, a connection that waits, or either.
    enum class Reach { Caller, Waiting, Either };

    // The socket stays the server's child; the connection aborts it when it
    // is dropped or disconnected.
    HttpClientConnection(QTcpSocket *socket, QObject *parent, const HttpLimits &limits);

    // A hub outcome about `about` (None: any command).
    void hubOutcome(Command about, Answer answer, Reach reach);

    // Closed, or closing once its last answer is out: it no longer counts.
    bool isClosed() const { return closed || closing; }
    // Whether a complete request waits for the hub's outcome.
    bool isWaiting() const { return request.state == Request::Complete; }
    // When bytes last came in or an answer went out.
    std::chrono::steady_clock::time_point lastActivity() const { return active; }
    // The peer as "address port number".
    QString peer() const;
    // Closes the connection at once, with a warning (none when it is empty).
    void evict(const QString &warning) { warning.isEmpty() ? close() : drop(warning); }

signals:
    void clientCtrl_Start();
    void clientCtrl_Stop();
    void clientCtrl_SetParameters(QHash<QString, QString> parameters);

private slots:
    void readyRead();

private:
    void processRequest();
    void command(Command what, void (HttpClientConnection::*signal)());
    void setParameters(const QString &query);
    void sendResponse(Answer answer);
    void drop(const QString &warning);
    void close();

    QTcpSocket *socket;
    Request request;
    HttpRequestReader reader;
    const HttpLimits limits;
    QTimer idleTimer;
    Command waitingFor = Command::None;
    bool calling = false; // inside the hub call of this connection's command
    bool closed = false;
    bool closing = false; // the request bound is reached: closed once the answer is out
    int answered = 0;
    std::chrono::steady_clock::time_point active = std::chrono::steady_clock::now();
};
