#pragma once

#include <QAbstractSocket>
#include <QThread>

#include <atomic>
#include <span>

class DataSocketSender;

// Writes the sender's batches of records to one client connection, each
// batch whole. Batches go straight to the connection, so that what waits for
// the client is bounded by the system's socket buffer and one batch; a
// client that takes nothing for kStallLimitMs is dropped. Deleted by its
// sender when finished.
class DataSocketThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kStallLimitMs = 2000;

    DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender);
    void exitThread() { exitRequested = true; }

signals:
    void error(QAbstractSocket::SocketError socketError);

protected:
    void run() override;

private:
    void serve();
    // False when the batch could not be sent whole (the client is dropped).
    bool sendBatch(int descriptor, std::span<const unsigned char> batch);

    qintptr socketDescriptor;
    DataSocketSender *sender;
    std::atomic<bool> exitRequested{false};
};
