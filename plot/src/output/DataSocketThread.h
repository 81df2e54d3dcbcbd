#pragma once

#include <QAbstractSocket>
#include <QThread>

#include <atomic>
#include <cstdint>

class DataSocketSender;
class QTcpSocket;

// Writes the sender's records to one client connection, each record whole.
// A client that leaves more than kMaxQueuedBytes unread for kStallLimitMs is
// dropped, so what waits for it stays bounded. Deletes itself when finished.
class DataSocketThread : public QThread {
    Q_OBJECT
public:
    static constexpr qint64 kMaxQueuedBytes = 8 * 1048576;
    static constexpr int kStallLimitMs = 2000;

    DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender, std::uint64_t session);
    void exitThread() { exitRequested = true; }

signals:
    void error(QAbstractSocket::SocketError socketError);

protected:
    void run() override;

private:
    // False when the record could not be sent whole (the client is dropped).
    bool sendRecord(QTcpSocket &socket, const unsigned char *data, int size);
    bool drainQueue(QTcpSocket &socket);

    qintptr socketDescriptor;
    DataSocketSender *sender;
    std::uint64_t session;
    std::atomic<bool> exitRequested{false};
};
