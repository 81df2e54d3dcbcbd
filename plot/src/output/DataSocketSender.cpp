#include "output/DataSocketSender.h"

#include "common/Logger.h"
#include "dpp/DPPData.h"
#include "output/BinEncoder.h"
#include "output/DataSocketThread.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cstdint>

namespace {

void logLine(LoggerSeverity severity, int line, const QString &message) {
    Logger::LogString(severity, line, QStringLiteral(__FILE__), message);
}

} // namespace

DataSocketSender::DataSocketSender(QObject *parent, quint16 port)
    : QTcpServer(parent), buffer(new unsigned char[kBufferSize]()) {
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
    const std::uint64_t session = currentSession.load() + 1;
    currentSession.store(session);
    auto *thread = new DataSocketThread(socketDescriptor, this, session);
    connect(thread, &QThread::finished, this, &DataSocketSender::threadFinished);
    clientThread = thread;
    serving = true;
    thread->start(QThread::InheritPriority);
}

void DataSocketSender::reclaimRecord() {
    if (readySemaphore.tryAcquire())
        freeSemaphore.release();
}

void DataSocketSender::clientEnded() {
    serving = false;
    reclaimRecord();
}

void DataSocketSender::threadFinished() {
    // A producer that was encoding while the client ended has left its
    // record since; it carries the old session and is taken back here.
    reclaimRecord();
    if (clientThread != nullptr)
        clientThread->deleteLater();
    clientThread = nullptr;
}

template <typename Encode> void DataSocketSender::handOver(Encode encode) {
    if (!serving)
        return;
    freeSemaphore.acquire();
    recordSession = currentSession.load();
    lastEncodedSize = encode(buffer.get());
    if (lastEncodedSize <= 0 || lastEncodedSize > kBufferSize) {
        logLine(LoggerSeverity::ERROR, __LINE__,
                QStringLiteral("Error while encoding event, resulting size is %1")
                    .arg(lastEncodedSize));
        freeSemaphore.release();
        return;
    }
    readySemaphore.release();
}

void DataSocketSender::SendBinaryEventToClient(const DPPData &event) {
    handOver([&event](unsigned char *out) -> int {
        // Sized first: a record that does not fit is refused, not written past the buffer.
        const std::int64_t size = BinEncoder::EncodedSize(event, RecordLayout::fromConfiguration(),
                                                          !event.analogTraces.isEmpty());
        if (size > kBufferSize)
            return static_cast<int>(std::min<std::int64_t>(size, INT32_MAX));
        return BinEncoder::EncodeEvent(out, event);
    });
}

void DataSocketSender::SendBinaryEventToClient(unsigned short channel, unsigned long timeStamp,
                                               unsigned short energy, double calibratedEnergy) {
    handOver([&](unsigned char *out) {
        return BinEncoder::EncodeEvent(out, channel, timeStamp, energy, calibratedEnergy);
    });
}
