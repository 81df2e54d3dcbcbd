#pragma once

// The main window's remote-control switch: one HTTP server while the
// "Remote control" action is checked, on the address and port of the
// settings MEROVIX_HTTP_ADDRESS (default 127.0.0.1) and MEROVIX_HTTP_PORT
// (default 8080). MEROVIX_REMOTE_CONTROL=1 checks the action at start.

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <optional>

class CommandsAPI;
class HttpServer;
class QAction;

class RemoteControl {
public:
    // The server is made with serverParent as its Qt parent.
    RemoteControl(QObject *serverParent, CommandsAPI &hub);
    ~RemoteControl();
    RemoteControl(const RemoteControl &) = delete;
    RemoteControl &operator=(const RemoteControl &) = delete;

    // The action was triggered: the old server goes; a checked action makes
    // a new one, and a server that cannot listen writes the error pop-up.
    void triggered(bool checked);
    HttpServer *server() const { return httpServer; }

    // The checkable "Remote control" action, unchecked.
    static QAction *createAction(QObject *parent);
    // Checks and triggers the action when MEROVIX_REMOTE_CONTROL is "1".
    static void applyStartSetting(QAction *action);

    // The settings; an unusable value is logged and gives nothing.
    static std::optional<QHostAddress> listenAddress();
    static std::optional<quint16> listenPort();

private:
    QObject *serverParent;
    CommandsAPI &hub;
    QPointer<HttpServer> httpServer; // null while remote control is off
};
