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
    // Makes room for one more: closes the connection idle longest, one that
    // waits for the hub only when every one waits.
    void closeIdlest();

    CommandsAPI *hub; // not owned
    const HttpLimits limits;
    std::vector<HttpClientConnection *> connections; // until each is destroyed
};
