/*
 * Accepts control connections, keeps the number of open ones within a limit, and ties each to the
 * command hub in both directions. A newcomer is counted against the limit first; when the table is
 * full, an idle connection is closed for it or it is refused. Once admitted it gets an
 * HttpClientConnection, whose command signals go to the hub's slots and which leaves the list when
 * it is destroyed. The hub's outcome signals go to every connection, and the outcomes table
 * supplies the command, answer and reach that come with each signal.
 */
#include "automation/HttpServer.h"

#include "automation/CommandsAPI.h"
#include "automation/HttpClientConnection.h"
#include "common/LogLineLimit.h"
#include "common/Logger.h"

#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace {

// The line is a parameter because __LINE__ written in here would name this helper and not the
// caller.
void log(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

using Command = HttpClientConnection::Command;
using Answer = HttpClientConnection::Answer;
using Reach = HttpClientConnection::Reach;

// Which hub outcome answers which waiting request, and how.
struct Outcome {
    void (CommandsAPI::*signal)();
    Command about;
    Answer answer;
    Reach reach;
};

// Each row becomes one connect per connection in handleClientConnection, so a hub outcome without
// a row here reaches no client. The two rows with Command::None name no particular command.
const Outcome outcomes[] = {
    {&CommandsAPI::Forbidden, Command::None, Answer::Forbidden, Reach::Caller},
    {&CommandsAPI::CannotOverwrite, Command::None, Answer::CannotOverwrite, Reach::Caller},
    {&CommandsAPI::StartConfirmed, Command::Start, Answer::Success, Reach::Either},
    {&CommandsAPI::StartAborted, Command::Start, Answer::InternalServerError, Reach::Either},
    {&CommandsAPI::StopCompleted, Command::Stop, Answer::Success, Reach::Either},
    {&CommandsAPI::StopFailed, Command::Stop, Answer::InternalServerError, Reach::Either},
    {&CommandsAPI::ParametersApplied, Command::SetParameters, Answer::Success, Reach::Either},
    // A set replaced by the caller's own newer set answers the older one.
    {&CommandsAPI::ParametersAborted, Command::SetParameters, Answer::InternalServerError,
     Reach::Waiting},
};

} // namespace

HttpServer::HttpServer(QObject *parent, CommandsAPI *hub, const QHostAddress &address, quint16 port,
                       const HttpLimits &limits)
    : QTcpServer(parent), hub(hub), limits(limits) {
    connect(this, &QTcpServer::newConnection, this, &HttpServer::handleClientConnection);
    listenOn(address, port);
}

HttpServer::~HttpServer() {
    log(LoggerSeverity::INFO, __LINE__, QStringLiteral("Http server is being closed"));
}

void HttpServer::listenOn(const QHostAddress &address, quint16 port) {
    // Port 0 lets the system choose a free port, which is why the success line logs serverPort()
    // and not the port asked for.
    if (!address.isNull() && listen(address, port)) {
        log(LoggerSeverity::INFO, __LINE__,
            QStringLiteral("Http server is listening on port %0").arg(serverPort()));
        return;
    }
    log(LoggerSeverity::ERROR, __LINE__,
        QStringLiteral("Http server failed to listen on port %0").arg(port));
    // With a null address listen() was not called, so errorString() would have no reason to give.
    log(LoggerSeverity::ERROR, __LINE__,
        address.isNull() ? QStringLiteral("No usable address or port to listen on") : errorString());
}

bool HttpServer::closeIdlest(bool forSpeaker) {
    HttpClientConnection *idlest = nullptr;
    for (HttpClientConnection *c : connections) {
        // A silent connection may go at once when the newcomer has already sent something; the
        // others must have been idle for idleBeforeEviction.
        if (!(forSpeaker && c->isSilent()) && !c->isIdleFor(limits.idleBeforeEviction))
            continue;
        // Pairs compare their first part first, and false sorts before true. A connection that
        // never got an answer and was active 2 s ago is therefore chosen over an answered one
        // quiet for 20 s; the activity time decides only between equals.
        if (idlest == nullptr || std::pair(c->hasAnswered(), c->lastActivity()) <
                                     std::pair(idlest->hasAnswered(), idlest->lastActivity()))
            idlest = c;
    }
    if (idlest == nullptr)
        return false;
    // The limiter governs the log line alone: when it does not admit, evict() gets a null string
    // and is called all the same.
    const bool logged = LOGGER_LINE_LIMIT(LoggerSeverity::WARN,
                                          "Too many http connections: closed %1 more idle ones "
                                          "within one second")
                            .admit();
    idlest->evict(logged ? QStringLiteral("Too many http connections: closed the one idle longest, from ") +
                               idlest->peer()
                         : QString());
    return true;
}

void HttpServer::refuse(QTcpSocket *socket) {
    // Only the first refusal of a spell logs here, while the count goes on for admitted(). Five
    // refusals in a row give this warning once, and the next admission reports 5.
    if (refusedInSpell++ == 0)
        log(LoggerSeverity::WARN, __LINE__,
            QStringLiteral("Too many busy http connections: new ones are refused until one has "
                           "been idle for %0 ms")
                .arg(limits.idleBeforeEviction.count()));
    // abort() drops the socket without waiting for pending data. The socket is a child of the
    // server, so without deleteLater() each refused one would stay in memory as long as the server
    // lives.
    socket->abort();
    socket->deleteLater();
}

void HttpServer::admitted() {
    if (refusedInSpell == 0)
        return;
    log(LoggerSeverity::WARN, __LINE__,
        QStringLiteral("%0 new http connections were refused").arg(refusedInSpell));
    refusedInSpell = 0;
}

void HttpServer::handleClientConnection() {
    // One newConnection signal can stand for several waiting sockets, so the loop runs until none
    // is left.
    while (QTcpSocket *socket = nextPendingConnection()) {
        // A closed connection stays in the list until it is destroyed. With 16 listed and one of
        // them closed, 15 count as open and a limit of 16 still has room, so nobody is evicted.
        const auto open = std::count_if(connections.begin(), connections.end(),
                                        [](const HttpClientConnection *c) { return !c->isClosed(); });
        if (open >= limits.connections &&
            !closeIdlest(HttpClientConnection::hasUnreadBytes(*socket))) {
            refuse(socket);
            continue;
        }
        admitted();
        if (LOGGER_LINE_LIMIT(LoggerSeverity::INFO,
                              "New http connection: %1 more within one second")
                .admit())
            log(LoggerSeverity::INFO, __LINE__,
                QStringLiteral("New http connection from %0 port %1")
                    .arg(socket->peerAddress().toString())
                    .arg(socket->peerPort()));
        auto *connection = new HttpClientConnection(socket, this, limits);
        connections.push_back(connection);
        // While destroyed is emitted the derived part is already gone, so the pointer is only
        // compared, not used. The server as context cuts this link before its own children are
        // deleted, when the vector no longer exists.
        connect(connection, &QObject::destroyed, this, [this, connection] {
            connections.erase(std::find(connections.begin(), connections.end(), connection));
        });
        connect(connection, &HttpClientConnection::clientCtrl_Start, hub, &CommandsAPI::CmdStart);
        connect(connection, &HttpClientConnection::clientCtrl_Stop, hub, &CommandsAPI::CmdStop);
        connect(connection, &HttpClientConnection::clientCtrl_SetParameters, hub,
                &CommandsAPI::CmdSetParameters);
        // The connection is the context object, so these links end with it and the lambda cannot
        // run on a deleted one.
        for (const Outcome &outcome : outcomes)
            connect(hub, outcome.signal, connection, [connection, outcome] {
                connection->hubOutcome(outcome.about, outcome.answer, outcome.reach);
            });
    }
}
