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

DataSocketThread::DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender)
    : QThread(sender), socketDescriptor(socketDescriptor), sender(sender) {}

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
    const int descriptor = static_cast<int>(socket.socketDescriptor());
    while (!exitRequested) {
        const std::span<const unsigned char> batch = sender->nextBatch(kSliceMs);
        if (!batch.empty() && !sendBatch(descriptor, batch))
            break;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Socket thread ended"));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(30000);
}

bool DataSocketThread::sendBatch(int fd, std::span<const unsigned char> batch) {
    // Written to the end so that the stream never falls out of step.
    QElapsedTimer stalled;
    stalled.start();
    std::size_t sent = 0;
    while (sent < batch.size()) {
        const ssize_t n =
            ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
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
                    .arg(batch.size()));
        return false;
    }
    return true;
}
