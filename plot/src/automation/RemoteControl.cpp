/*
 * Ties the life of an HttpServer to the state of a checkable action. Each trigger deletes the old
 * server, and a checked one reads the environment settings afresh and builds a new server. An
 * unusable setting comes back as nullopt and is turned into a null address, so it ends in the same
 * pop-up as a port that cannot be opened.
 */
#include "automation/RemoteControl.h"

#include "automation/HttpServer.h"
#include "common/Logger.h"
#include "guiIO/StdOut.h"

#include <QAction>

namespace {

void logError(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

} // namespace

RemoteControl::RemoteControl(QObject *serverParent, CommandsAPI &hub)
    : serverParent(serverParent), hub(hub) {}

RemoteControl::~RemoteControl() {
    // If the Qt parent has deleted the server already, the QPointer is null and this does nothing.
    delete httpServer;
}

void RemoteControl::triggered(bool checked) {
    // The old server must go first, as it may hold the very port the new one is to listen on.
    delete httpServer;
    if (!checked)
        return;
    // Both settings are read before either is judged, so two bad values are both logged.
    const auto address = listenAddress();
    const auto port = listenPort();
    // A null address is not listened on: a bad setting fails like a taken port.
    const QHostAddress usable = address && port ? *address : QHostAddress();
    // The fallback 8080 is only for the log line: without a usable port the address is null and
    // nothing is listened on.
    httpServer = new HttpServer(serverParent, &hub, usable, port.value_or(8080));
    if (!httpServer->isListening())
        CommandSTDout::forwardPopup(
            QMessageBox::Critical,
            QStringLiteral("services.handlers.popupoutputhandler.error.server.listen"),
            QStringLiteral("Failed to start http server"));
}

QAction *RemoteControl::createAction(QObject *parent) {
    auto *action = new QAction(QStringLiteral("Remote\ncontrol"), parent);
    action->setToolTip(QStringLiteral("Enable or disable the acquisition remote control"));
    action->setCheckable(true);
    return action;
}

void RemoteControl::applyStartSetting(QAction *action) {
    // trigger() emits triggered, which setChecked() would not. It also toggles, so an action
    // already checked must be left alone or it would be switched off.
    if (qgetenv("MEROVIX_REMOTE_CONTROL") == "1" && !action->isChecked())
        action->trigger();
}

std::optional<QHostAddress> RemoteControl::listenAddress() {
    const QString text = qEnvironmentVariableIsSet("MEROVIX_HTTP_ADDRESS")
                             ? qEnvironmentVariable("MEROVIX_HTTP_ADDRESS")
                             : QStringLiteral("127.0.0.1");
    QHostAddress address;
    if (!address.setAddress(text)) {
        logError(__LINE__, QStringLiteral("MEROVIX_HTTP_ADDRESS is not an address: ") + text);
        return std::nullopt;
    }
    return address;
}

std::optional<quint16> RemoteControl::listenPort() {
    if (!qEnvironmentVariableIsSet("MEROVIX_HTTP_PORT"))
        return 8080;
    const QString text = qEnvironmentVariable("MEROVIX_HTTP_PORT");
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    // The range is checked before the cast, which would wrap: 70000 would become port 4464.
    if (!ok || port > 65535) {
        logError(__LINE__, QStringLiteral("MEROVIX_HTTP_PORT is not a port number: ") + text);
        return std::nullopt;
    }
    return static_cast<quint16>(port);
}
