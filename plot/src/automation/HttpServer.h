#pragma once

// The HTTP remote-control server: accepts connections and wires each one to
// the command hub. It is the Qt parent of every socket and connection, so
// deleting it closes them all. Lives in the GUI thread.

#include "automation/HttpLimits.h"

#include <QHostAddress>
#include <QTcpServer>

#include <vector>

class CommandsAPI;
class HttpClientConnection;

class HttpServer : public QTcpServer {
    Q_OBJECT

public:
    // Listens on address and port and logs the outcome; a null address is
    // not listened on. isListening() tells the outcome.
    HttpServer(QObject *parent, CommandsAPI *hub, const QHostAddress &address, quint16 port,
               const HttpLimits &limits = HttpLimits());
    ~HttpServer() override;

private slots:
    void handleClientConnection();

private:
    void listenOn(const QHostAddress &address, quint16 port);
    // Makes room for one more from the connections idle for a while, and for
    // a newcomer that has begun its request also from those that have sent
    // nothing at all: the one quiet longest among those that never got an
    // answer, else the one quiet longest. False when none may go.
    bool closeIdlest(bool forSpeaker);
    // A newcomer that finds no room is closed before anything of it is
    // read; one warning for each spell of refusals.
    void refuse(QTcpSocket *socket);
    void admitted();

    CommandsAPI *hub; // not owned
    const HttpLimits limits;
    std::vector<HttpClientConnection *> connections; // until each is destroyed
    int refusedInSpell = 0;
};
