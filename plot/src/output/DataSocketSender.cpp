#include "output/DataSocketSender.h"

#include "common/Logger.h"
#include "dpp/DPPData.h"
#include "output/BinEncoder.h"
#include "output/DataSocketThread.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>

namespace {

void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

} // namespace

DataSocketSender::DataSocketSender(QObject *parent, quint16 port) : QTcpServer(parent) {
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
        clientThread->wait();
        delete clientThread;
    }
    logLine(LoggerSeverity::INFO, __LINE__, QStringLiteral("Closing the server"));
    close();
}

void DataSocketSender::incomingConnection(qintptr socketDescriptor) {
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
    auto *thread = new DataSocketThread(socketDescriptor, this);
    connect(thread, &QThread::finished, this, &DataSocketSender::threadFinished);
    clientThread = thread;
    {
        // The new client's stream starts with the next record.
        std::lock_guard<std::mutex> lock(mutex);
        filling.size = 0;
        serving = true;
    }
    thread->start(QThread::InheritPriority);
}

void DataSocketSender::clientEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    serving = false;
    filling.size = 0;
    if (producerWaits)
        changed.notify_all();
}

void DataSocketSender::threadFinished() {
    if (clientThread != nullptr)
        clientThread->deleteLater();
    clientThread = nullptr;
}

std::span<const unsigned char> DataSocketSender::nextBatch(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    clientWaits = true;
    // Woken by the first record of a batch, then lingering a little so that
    // one send carries many records (unless the batch grows large first).
    changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return filling.size > 0; });
    changed.wait_for(lock, std::chrono::milliseconds(kLingerMs),
                     [this] { return filling.size >= kWakeBytes; });
    clientWaits = false;
    wakeSent = false;
    if (filling.size == 0)
        return {};
    std::swap(filling, sending);
    filling.size = 0;
    if (producerWaits)
        changed.notify_all();
    return {sending.bytes.get(), static_cast<std::size_t>(sending.size)};
}

template <typename Encode> void DataSocketSender::handOver(std::int64_t size, Encode encode) {
    if (!serving)
        return;
    if (size <= 0 || size > kBufferSize) {
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while encoding event, resulting size is %1").arg(size));
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (filling.size + size > kBufferSize) {
        // A full batch: throttled until the client has taken it.
        producerWaits = true;
        changed.wait(lock, [&] { return !serving || filling.size + size <= kBufferSize; });
        producerWaits = false;
    }
    if (!serving)
        return;
    lastEncodedSize = encode(filling.bytes.get() + filling.size);
    if (lastEncodedSize <= 0 || lastEncodedSize > size) {
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while encoding event, resulting size is %1")
                    .arg(lastEncodedSize));
        return;
    }
    const bool first = filling.size == 0;
    filling.size += lastEncodedSize;
    // A wake-up per batch, not per record: for its first record, and once
    // when it has grown large while the client lingers.
    if (clientWaits && (first || (filling.size >= kWakeBytes && !wakeSent))) {
        wakeSent = !first;
        changed.notify_all();
    }
}

void DataSocketSender::SendBinaryEventToClient(const DPPData &event) {
    if (!serving)
        return;
    handOver(BinEncoder::EncodedSize(event, RecordLayout::fromConfiguration(),
                                     !event.analogTraces.isEmpty()),
             [&event](unsigned char *out) { return BinEncoder::EncodeEvent(out, event); });
}

void DataSocketSender::SendBinaryEventToClient(unsigned short channel, unsigned long timeStamp,
                                               unsigned short energy, double calibratedEnergy) {
    handOver(BinEncoder::fixedSize(RecordLayout::fromConfiguration()), [&](unsigned char *out) {
        return BinEncoder::EncodeEvent(out, channel, timeStamp, energy, calibratedEnergy);
    });
}
