#pragma once

#include <QSemaphore>
#include <QTcpServer>

#include <atomic>
#include <cstdint>
#include <memory>

class DataSocketThread;
class DPPData;

// Streams the binary records of the run's FILTERED events to one TCP
// client. The pipeline (the only producer) and the client's thread (the
// only consumer) share one 1 MiB buffer under two permits, so at most one
// record is between them. An ending client thread stops the hand-over
// itself and takes back a waiting record, so the pipeline never waits for
// a client that is gone, whatever the GUI thread is doing. Every record
// carries the session of the client it was encoded for: one left over from
// an ended client is never sent to the next. Lives in the GUI thread; the
// owner must not delete it while a pipeline may still call it.
class DataSocketSender : public QTcpServer {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 51489;
    static constexpr int kBufferSize = 1048576;

    // Listens on the loopback address at `port` (0 in tests: any free one).
    explicit DataSocketSender(QObject *parent, quint16 port = kDefaultPort);
    ~DataSocketSender() override;

    // Pipeline thread; without a client the event is not even encoded.
    void SendBinaryEventToClient(const DPPData &event);
    // A virtual-channel event; the channel is encoded unchanged.
    void SendBinaryEventToClient(unsigned short channel, unsigned long timeStamp,
                                 unsigned short energy, double calibratedEnergy);
    int GetLastEncodedSize() const { return lastEncodedSize; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void threadFinished();

private:
    friend class DataSocketThread;
    template <typename Encode> void handOver(Encode encode);
    // Called by the client thread as it ends.
    void clientEnded();
    // A record left waiting goes back to free.
    void reclaimRecord();

    QSemaphore readySemaphore{0};
    QSemaphore freeSemaphore{1};
    DataSocketThread *clientThread = nullptr; // GUI thread only
    std::atomic<bool> serving{false};         // a client thread takes records
    int lastEncodedSize = 0;
    std::uint64_t recordSession = 0; // the session the buffered record is for
    std::atomic<std::uint64_t> currentSession{0};
    std::unique_ptr<unsigned char[]> buffer;
};
