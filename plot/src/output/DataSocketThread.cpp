#include "output/DataSocketThread.h"

#include "common/Logger.h"
#include "output/DataSocketSender.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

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
    serve();
    sender->clientEnded();
}

void DataSocketThread::serve() {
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
        const bool sent = !ours || sendRecord(socket.socketDescriptor(), sender->buffer.get(),
                                           sender->lastEncodedSize);
        sender->freeSemaphore.release();
        if (!sent)
            break;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Socket thread ended"));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(30000);
}

bool DataSocketThread::sendRecord(qintptr descriptor, const unsigned char *data, int size) {
    // Written to the end so that the stream never falls out of step.
    const int fd = static_cast<int>(descriptor);
    QElapsedTimer stalled;
    stalled.start();
    int sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, static_cast<std::size_t>(size - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            stalled.restart();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (exitRequested)
                return false;
            if (stalled.elapsed() > kStallLimitMs) {
                logLine(LoggerSeverity::ERROR, __LINE__,
                        QStringLiteral("Data socket client too slow: nothing taken for %1 ms, "
                                       "connection dropped")
                            .arg(kStallLimitMs));
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kSliceMs);
            continue;
        }
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while sending data through socket. sentSize %1 not matching "
                               "encodedSize %2")
                    .arg(sent)
                    .arg(size));
        return false;
    }
    return true;
}
