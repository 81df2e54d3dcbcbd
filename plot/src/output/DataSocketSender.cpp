/*
 * Serves encoded event records to one local TCP client at a time without making the pipeline wait
 * for it. Records go into one of two buffers while the client's thread sends the other, and
 * nextBatch swaps them. The atomic word filling ties together the client number, the buffer being
 * filled and its fill level, so a single compare-exchange either publishes a record or reveals
 * that the batch was taken. Records that find no room are counted and reported in the log.
 * Connections and the end of a client thread are handled in the server object's own thread.
 */
#include "output/DataSocketSender.h"

#include "common/Logger.h"
#include "dpp/DPPData.h"
#include "output/BinEncoder.h"
#include "output/DataSocketThread.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

} // namespace

// 0x1FFFFF is 2,097,151, the largest value of 21 bits. The size shares one word with the client
// number and the buffer index, so it must not outgrow its part.
static_assert(DataSocketSender::kBufferSize <= 0x1FFFFF, "a batch's size fits its bits");

DataSocketSender::DataSocketSender(QObject *parent, quint16 port, int stallLimitMs)
    : QTcpServer(parent), stallLimitMs(stallLimitMs) {
    // Listens on the loopback address, so clients must run on the same machine. With port 0 the
    // system picks one, which is why serverPort() is logged. On failure the object lives on
    // without accepting anyone.
    if (listen(QHostAddress::LocalHost, port))
        logLine(LoggerSeverity::INFO, __LINE__,
                QStringLiteral("The server is running on port: %1").arg(serverPort()));
    else
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Unable to start the DataSocketSender server: %1").arg(errorString()));
}

DataSocketSender::~DataSocketSender() {
    if (clientThread != nullptr) {
        clientThread->exitThread();
        // The thread works on this object's buffers and a running QThread must not be deleted, so
        // its end is awaited first.
        clientThread->wait();
        delete clientThread;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Closing the server"));
    close();
}

void DataSocketSender::incomingConnection(qintptr socketDescriptor) {
    // The pointer stays set until threadFinished has run, so a client that connects just before
    // that is refused as well.
    if (clientThread != nullptr) {
        logLine(LoggerSeverity::WARN, __LINE__,
                QStringLiteral("DataSocketSender is busy. Close the existing connection"));
        // Refused for good: closed at once rather than left unserved.
        QTcpSocket refused;
        if (refused.setSocketDescriptor(socketDescriptor))
            refused.abort();
        return;
    }
    logLine(LoggerSeverity::INFO, __LINE__,
            QStringLiteral("A client has connected to DataSocketSender. Starting its thread"));
    auto *thread = new DataSocketThread(socketDescriptor, this, stallLimitMs);
    connect(thread, &QThread::finished, this, &DataSocketSender::threadFinished);
    clientThread = thread;
    // The new client's stream starts with the next record; a record still
    // being encoded for the previous one fails its hand-over.
    filling.store(pack(clientOf(filling.load()) + 1, 0, 0));
    // The pipeline starts on buffer 0, which leaves 1 to the client. This state is set before
    // serving lets records in and before the thread starts.
    sendingBuffer = 1;
    lostRecords.store(0);
    serving = true;
    thread->start(QThread::InheritPriority);
}

void DataSocketSender::clientEnded() {
    serving = false;
    logLosses();
}

void DataSocketSender::reportRunLosses() { logLosses(); }

void DataSocketSender::logLosses() {
    // Reading and clearing in one step means each loss is reported once, whether at the end of a
    // run or of a client.
    if (const std::uint64_t lost = lostRecords.exchange(0); lost > 0)
        logLine(LoggerSeverity::WARN, __LINE__,
                QStringLiteral("Data socket client lost %1 records: it did not take them in time")
                    .arg(lost));
}

void DataSocketSender::threadFinished() {
    // Deletion is left to the event loop because this slot runs on a signal of that very thread
    // object.
    if (clientThread != nullptr)
        clientThread->deleteLater();
    clientThread = nullptr;
}

// Returns the records gathered so far, or an empty span if none arrive within waitMs. The span
// stays usable until the next call, which gives its buffer back to the pipeline.
std::span<const unsigned char> DataSocketSender::nextBatch(int waitMs) {
    if (sizeOf(filling.load()) == 0) {
        // The pipeline wakes a waiting client with a batch's first record.
        std::unique_lock<std::mutex> lock(mutex);
        // Set before the size is tested again: a record published earlier is seen by that test, a
        // later one finds the flag and notifies.
        clientWaits = true;
        changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [this] { return sizeOf(filling.load()) > 0; });
        clientWaits = false;
    }
    const std::uint32_t waiting = sizeOf(filling.load());
    if (waiting == 0)
        return {};
    // A little more time, so that one send carries many records.
    if (waiting < kWakeBytes)
        std::this_thread::sleep_for(std::chrono::milliseconds(kLingerMs));
    // The batch just sent becomes the one the pipeline fills.
    std::uint64_t taken = filling.load();
    // Retries when a record was added since the load, so that its bytes are included. If buffer 0
    // holds 300 bytes and 1 was just sent, 1 becomes the empty one to fill and 300 bytes of buffer
    // 0 are returned.
    while (!filling.compare_exchange_weak(taken, pack(clientOf(taken), sendingBuffer, 0))) {
    }
    sendingBuffer = bufferOf(taken);
    return {buffers[sendingBuffer].get(), sizeOf(taken)};
}

// size is an upper bound for reserving room; the batch grows by what encode really wrote. Calls
// must not overlap, since two would encode at the same offset.
template <typename Encode> void DataSocketSender::handOver(std::int64_t size, Encode encode) {
    if (!serving)
        return;
    if (size <= 0 || size > kBufferSize) {
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while encoding event, resulting size is %1").arg(size));
        return;
    }
    std::uint64_t word = filling.load();
    for (;;) {
        const std::uint32_t at = sizeOf(word);
        if (at + size > kBufferSize) {
            // The client is still sending the other batch: never waited for.
            lostRecords.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Written beyond the published fill level, where the client does not look until the
        // exchange below succeeds.
        lastEncodedSize = encode(buffers[bufferOf(word)].get() + at);
        if (lastEncodedSize <= 0 || lastEncodedSize > size) {
            logLine(LoggerSeverity::ERROR, __LINE__,
                    QStringLiteral("Error while encoding event, resulting size is %1")
                        .arg(lastEncodedSize));
            return;
        }
        const std::uint64_t grown =
            pack(clientOf(word), bufferOf(word), at + static_cast<std::uint32_t>(lastEncodedSize));
        // On failure word receives the current value and the loop encodes again into the buffer it
        // names. The strong form avoids repeating that work after a spurious failure.
        if (filling.compare_exchange_strong(word, grown)) {
            // A client waits only for an empty batch, so just the first record has to notify.
            // Taking the mutex keeps the signal from falling between the client's test and its
            // sleep.
            if (at == 0 && clientWaits) {
                std::lock_guard<std::mutex> lock(mutex);
                changed.notify_one();
            }
            return;
        }
        // The client took the batch meanwhile: the record goes into the
        // next one. A batch reset for a new client drops it.
        if (clientOf(word) != clientOf(grown) || !serving)
            return;
    }
}

void DataSocketSender::SendBinaryEventToClient(const DPPData &event) {
    // handOver tests this too; here it saves working out the size when nobody listens.
    if (!serving)
        return;
    handOver(BinEncoder::EncodedSize(event, RecordLayout::fromConfiguration(),
                                     !event.analogTraces.isEmpty()),
             [&event](unsigned char *out) { return BinEncoder::EncodeEvent(out, event); });
}

void DataSocketSender::SendBinaryEventToClient(unsigned short channel, unsigned long timeStamp,
                                               unsigned short energy, double calibratedEnergy) {
    // Capturing by reference is fine because handOver runs the encoder before it returns.
    handOver(BinEncoder::fixedSize(RecordLayout::fromConfiguration()), [&](unsigned char *out) {
        return BinEncoder::EncodeEvent(out, channel, timeStamp, energy, calibratedEnergy);
    });
}
