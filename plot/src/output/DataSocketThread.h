#pragma once

#include <QAbstractSocket>
#include <QThread>

#include <atomic>
#include <cstdint>

class DataSocketSender;

// Writes the sender's records to one client connection, each record whole.
// Records go straight to the connection, so that what waits for the client
// is bounded by the system's socket buffer; a client that takes nothing for
// kStallLimitMs is dropped. Deleted by its sender when finished.
class DataSocketThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kStallLimitMs = 2000;

    DataSocketThread(qintptr socketDescriptor, DataSocketSender *sender, std::uint64_t session);
    void exitThread() { exitRequested = true; }

signals:
    void error(QAbstractSocket::SocketError socketError);

protected:
    void run() override;

private:
    void serve();
    // False when the record could not be sent whole (the client is dropped).
    bool sendRecord(qintptr descriptor, const unsigned char *data, int size);

    qintptr socketDescriptor;
    DataSocketSender *sender;
    std::uint64_t session;
    std::atomic<bool> exitRequested{false};
};
