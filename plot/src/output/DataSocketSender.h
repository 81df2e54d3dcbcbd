#pragma once

#include <QTcpServer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

class DataSocketThread;
class DPPData;

// Streams the binary records of the run's FILTERED events to one TCP
// client. The pipeline (the only producer) appends records to one 1 MiB
// batch while the client's thread (the only consumer) sends the previous
// one; the client takes the whole batch at each hand-over, so records cost
// no wake-up each, and the pipeline waits only when a full batch finds the
// client still sending. An ending client thread stops the hand-over itself
// and drops what was batched for it, so the pipeline never waits for a
// client that is gone and no record meant for it reaches the next one.
// Lives in the GUI thread; the owner must not delete it while a pipeline may
// still call it.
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
    struct Batch {
        std::unique_ptr<unsigned char[]> bytes{new unsigned char[kBufferSize]()};
        int size = 0;
    };

    // How long the client waits for more records after the first of a
    // batch, and the batch size that ends the wait early.
    static constexpr int kLingerMs = 2;
    static constexpr int kWakeBytes = 64 * 1024;

    // Appends one record of `size` bytes, encoded by `encode` in place.
    template <typename Encode> void handOver(std::int64_t size, Encode encode);
    // Client thread: the records batched so far, waiting up to waitMs for
    // the first; empty on time-out. Valid until the next call.
    std::span<const unsigned char> nextBatch(int waitMs);
    // Called by the client thread as it ends.
    void clientEnded();

    DataSocketThread *clientThread = nullptr; // GUI thread only
    std::atomic<bool> serving{false};         // a client thread takes records
    int lastEncodedSize = 0;
    std::mutex mutex; // guards both batches' sizes and the exchange
    std::condition_variable changed;
    bool producerWaits = false;
    bool clientWaits = false;
    bool wakeSent = false; // the client was woken for a large batch
    Batch filling; // the pipeline's
    Batch sending; // the client thread's
};
