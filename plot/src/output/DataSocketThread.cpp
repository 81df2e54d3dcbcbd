/*
 * Serves one TCP client on a thread of its own: takes batches from the sender, pushes each into
 * the connection with non-blocking sends, and ends on a request, a stall or an error. serve() owns
 * the socket and runs the loop; the result of sendBatch() decides whether the connection is closed
 * normally or reset. Only after serve() has returned does run() tell the sender that its client is
 * gone.
 */
#include "output/DataSocketThread.h"

#include "common/Logger.h"
#include "output/DataSocketSender.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

// Longest single wait, for records or for room in the socket, so an exit request is noticed within
// about half a second.
constexpr int kSliceMs = 500;

// Closing with a reset: the peer sees the stream broken, not ended.
void resetOnClose(int descriptor) {
    // Linger on with a time of zero makes close discard unsent data and reset the connection, so
    // this must be set before the descriptor is closed.
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

} // namespace

DataSocketThread::DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender,
                                   int stallLimitMs)
    : QThread(sender), socketDescriptor(socketDescriptor), sender(sender),
      stallLimitMs(stallLimitMs) {}

void DataSocketThread::run() {
    serve();
    // Reached on every return path of serve(), also when the socket could not be set up, so the
    // sender stops batching for this client.
    sender->clientEnded();
}

void DataSocketThread::serve() {
    // Created here, not in the constructor, so that the socket belongs to the thread that uses it.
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
    Sent last = Sent::Whole;
    while (!exitRequested && last == Sent::Whole) {
        const std::span<const unsigned char> batch = sender->nextBatch(kSliceMs);
        if (!batch.empty())
            last = sendBatch(descriptor, batch);
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Socket thread ended"));
    if (last == Sent::Dropped) {
        resetOnClose(descriptor);
        socket.abort();
        return;
    }
    socket.disconnectFromHost();
    // With nothing left to send the socket may already be unconnected, and there is then nothing
    // to wait for.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(30000);
}

DataSocketThread::Sent DataSocketThread::sendBatch(int fd, std::span<const unsigned char> batch) {
    // Written to the end so that the stream never falls out of step, or not
    // at all past the stall limit.
    QElapsedTimer sending;
    // The limit covers the whole batch: progress does not restart the clock.
    sending.start();
    std::size_t sent = 0;
    while (sent < batch.size()) {
        // The socket may take only a part: if 300000 of 1048576 bytes go out, the next call starts
        // at 300000 with 748576 left. MSG_NOSIGNAL turns a closed peer into an error return
        // instead of a SIGPIPE.
        const ssize_t n =
            ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // An exit request cuts a batch short only when the socket is full; otherwise the batch
            // is finished and the loop in serve() ends.
            if (exitRequested)
                return Sent::Dropped;
            const qint64 left = stallLimitMs - sending.elapsed();
            if (left <= 0) {
                logLine(LoggerSeverity::WARN, __LINE__,
                        QStringLiteral("Data socket client too slow: %1 bytes not taken within %2 "
                                       "ms, connection dropped")
                            .arg(batch.size() - sent)
                            .arg(stallLimitMs));
                return Sent::Dropped;
            }
            // With 1700 of 2000 ms used this waits at most 300 ms. The result of poll needs no
            // look, as the next send shows the socket's state.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, kSliceMs)));
            continue;
        }
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while sending data through socket. sentSize %1 not matching "
                               "encodedSize %2")
                    .arg(sent)
                    .arg(batch.size()));
        return Sent::Failed;
    }
    return Sent::Whole;
}
