#include "output/DataSocketThread.h"

#include "common/Logger.h"
#include "output/DataSocketSender.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

constexpr int kSliceMs = 500;

} // namespace

DataSocketThread::DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender,
                                   std::uint64_t session)
    : QThread(sender), socketDescriptor(socketDescriptor), sender(sender), session(session) {}

void DataSocketThread::run() {
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(socketDescriptor)) {
        emit error(socket.error());
        return;
    }
    logLine(LoggerSeverity::INFO, __LINE__,
            QStringLiteral("Starting new data socket thread, connection from %0 port %1")
                .arg(socket.peerAddress().toString())
                .arg(socket.peerPort()));
    while (!exitRequested) {
        if (!sender->readySemaphore.tryAcquire(1, kSliceMs))
            continue;
        // A record encoded for an earlier client is dropped, not sent.
        const bool ours = sender->recordSession == session;
        const bool sent = !ours || sendRecord(socket, sender->buffer.get(), sender->lastEncodedSize);
        sender->freeSemaphore.release();
        if (!sent)
            break;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Socket thread ended"));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(30000);
}

bool DataSocketThread::sendRecord(QTcpSocket &socket, const unsigned char *data, int size) {
    // Written to the end so that the stream never falls out of step.
    qint64 sent = 0;
    while (sent < size) {
        const qint64 n = socket.write(reinterpret_cast<const char *>(data) + sent, size - sent);
        if (n <= 0) {
            logLine(LoggerSeverity::ERROR, __LINE__,
                    QStringLiteral("Error while sending data through socket. sentSize %1 not "
                                   "matching encodedSize %2")
                        .arg(sent)
                        .arg(size));
            return false;
        }
        sent += n;
    }
    socket.flush();
    if (socket.state() != QAbstractSocket::ConnectedState) {
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while sending data through socket: ") + socket.errorString());
        return false;
    }
    return drainQueue(socket);
}

bool DataSocketThread::drainQueue(QTcpSocket &socket) {
    QElapsedTimer stalled;
    stalled.start();
    qint64 queued = socket.bytesToWrite();
    while (queued > kMaxQueuedBytes) {
        if (exitRequested)
            return false;
        socket.waitForBytesWritten(kSliceMs);
        if (socket.state() != QAbstractSocket::ConnectedState) {
            logLine(LoggerSeverity::ERROR, __LINE__,
                    QStringLiteral("Error while sending data through socket: ") +
                        socket.errorString());
            return false;
        }
        const qint64 now = socket.bytesToWrite();
        if (now < queued)
            stalled.restart();
        else if (stalled.elapsed() > kStallLimitMs) {
            logLine(LoggerSeverity::ERROR, __LINE__,
                    QStringLiteral("Data socket client too slow: %1 bytes unread for %2 ms, "
                                   "connection dropped")
                        .arg(now)
                        .arg(kStallLimitMs));
            return false;
        }
        queued = now;
    }
    return true;
}
