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
// client, as a side output: the pipeline never waits for the client. The
// pipeline (the only producer) appends whole records to one of two 1 MiB
// batches while the client's thread (the only consumer) sends the other;
// the client takes the whole batch at each hand-over. A record that finds
// the batch full is lost to the client and counted, and a client that
// cannot take a batch within the stall limit is dropped, so what waits for
// a client is bounded. Appending costs no lock: the batch's buffer and size
// are one atomic word, and only the first record of a batch may wake the
// client. An ending client thread stops the hand-over itself and drops what
// was batched for it, so no record meant for it reaches the next client.
// Lives in the GUI thread; the owner must not delete it while a pipeline may
// still call it.
class DataSocketSender : public QTcpServer {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 51489;
    static constexpr int kBufferSize = 1048576;
    // A client whose batch has not gone out whole within this is dropped.
    static constexpr int kStallLimitMs = 2000;

    // Listens on the loopback address at `port` (0 in tests: any free one).
    explicit DataSocketSender(QObject *parent, quint16 port = kDefaultPort,
                              int stallLimitMs = kStallLimitMs);
    ~DataSocketSender() override;

    // Pipeline thread; without a client the event is not even encoded.
    void SendBinaryEventToClient(const DPPData &event);
    // A virtual-channel event; the channel is encoded unchanged.
    void SendBinaryEventToClient(unsigned short channel, unsigned long timeStamp,
                                 unsigned short energy, double calibratedEnergy);
    int GetLastEncodedSize() const { return lastEncodedSize; }

    // Records the client lost since the last report (its drop, its end or
    // the last run end).
    std::uint64_t recordsLost() const { return lostRecords.load(std::memory_order_relaxed); }
    // GUI thread, once the run's pipeline has ended: logs the client's loss.
    void reportRunLosses();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void threadFinished();

private:
    friend class DataSocketThread;

    // How long the client waits for more records after the first of a
    // batch, unless the batch is large already.
    static constexpr int kLingerMs = 2;
    static constexpr std::uint32_t kWakeBytes = 64 * 1024;

    // The filling batch as one word: the size in bytes in bits 0 to 20, its
    // buffer in bit 21, and above them the client it is meant for, so that a
    // record encoded for an ended client cannot land in the next one's.
    static constexpr std::uint64_t pack(std::uint64_t client, unsigned buffer, std::uint32_t size) {
        return client << 22 | std::uint64_t{buffer} << 21 | size;
    }
    static constexpr std::uint64_t clientOf(std::uint64_t word) { return word >> 22; }
    static constexpr unsigned bufferOf(std::uint64_t word) { return (word >> 21) & 1; }
    static constexpr std::uint32_t sizeOf(std::uint64_t word) { return word & 0x1FFFFF; }

    // Appends one record of `size` bytes, encoded by `encode` in place.
    template <typename Encode> void handOver(std::int64_t size, Encode encode);
    // Client thread: the records batched so far, waiting up to waitMs for
    // the first; empty on time-out. Valid until the next call.
    std::span<const unsigned char> nextBatch(int waitMs);
    // Called by the client thread as it ends.
    void clientEnded();
    void logLosses();

    const int stallLimitMs;
    DataSocketThread *clientThread = nullptr; // GUI thread only
    std::atomic<bool> serving{false};         // a client thread takes records
    int lastEncodedSize = 0;                  // pipeline thread
    std::atomic<std::uint64_t> filling{pack(0, 0, 0)};
    unsigned sendingBuffer = 1; // the client thread's batch
    std::atomic<std::uint64_t> lostRecords{0};
    // Wakes a client waiting for a batch's first record.
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> clientWaits{false};
    std::unique_ptr<unsigned char[]> buffers[2] = {
        std::unique_ptr<unsigned char[]>(new unsigned char[kBufferSize]()),
        std::unique_ptr<unsigned char[]>(new unsigned char[kBufferSize]())};
};
