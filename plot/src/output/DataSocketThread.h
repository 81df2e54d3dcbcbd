#pragma once

#include <QAbstractSocket>
#include <QThread>

#include <atomic>
#include <span>

class DataSocketSender;

// Writes the sender's batches of records to one client connection, each
// batch whole. Batches go straight to the connection, so that what waits for
// the client is bounded by the system's socket buffer and one batch; a
// client that cannot take a batch whole within the stall limit is dropped,
// and its connection reset, so that a record cut short is never followed by
// a clean end. Deleted by its sender when finished.
class DataSocketThread : public QThread {
    Q_OBJECT
public:
    DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender, int stallLimitMs);
    void exitThread() { exitRequested = true; }

signals:
    void error(QAbstractSocket::SocketError socketError);

protected:
    void run() override;

private:
    enum class Sent { Whole, Dropped, Failed };

    void serve();
    Sent sendBatch(int descriptor, std::span<const unsigned char> batch);

    qintptr socketDescriptor;
    DataSocketSender *sender;
    const int stallLimitMs;
    std::atomic<bool> exitRequested{false};
};
