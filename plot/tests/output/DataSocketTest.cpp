#include "OutputFixture.h"

#include "dpp/DPPData.h"
#include "output/BinEncoder.h"
#include "output/DataSocketSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// A loopback client on a plain descriptor: it reads only when told, so the
// sender's bytes pile up in the system's buffers meanwhile.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Appends what arrives within 5 s to `got`; false at the stream's end
    // (the error in `endError`, 0 for a clean end) or on time-out.
    bool readSome(QByteArray &got) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            endError = n < 0 ? errno : 0;
            return false;
        }
        got.append(chunk, n);
        return true;
    }

    int fd = -1;
    bool connected = false;
    int endError = -1;
};

class DataSocket : public OutputFixture {
protected:
    DataSocket() { config.setEnergyListSaving(BOTH); }

    // Runs the GUI thread's events until `done` or 5 s.
    static bool spinUntil(const std::function<bool()> &done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 5000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Connects a client and waits until its thread serves it.
    bool connectClient(QTcpSocket &client) {
        const int threadsBefore = log.count(QStringLiteral("Starting new data socket thread"));
        client.connectToHost(QHostAddress::LocalHost, sender->serverPort());
        return client.waitForConnected(5000) && spinUntil([&] {
                   return log.count(QStringLiteral("Starting new data socket thread")) > threadsBefore;
               });
    }
    static QByteArray readExactly(QTcpSocket &client, qsizetype n) {
        QByteArray got;
        while (got.size() < n && (client.bytesAvailable() > 0 || client.waitForReadyRead(5000)))
            got += client.read(n - got.size());
        return got;
    }
    static QByteArray record(const DPPData &ev) {
        QByteArray bytes(BinEncoder::EncodedSize(ev, RecordLayout::fromConfiguration(),
                                                 !ev.analogTraces.isEmpty()),
                         '\0');
        bytes.resize(BinEncoder::EncodeEvent(reinterpret_cast<unsigned char *>(bytes.data()), ev));
        return bytes;
    }
    static DPPData event(uint16_t channel, uint64_t ps) {
        DPPData ev(1, channel, ps, 700, 300, 0x10, 1);
        ev.calibratedEnergy = 350.5;
        return ev;
    }
    int threadsEnded() const { return log.count(QStringLiteral("Socket thread ended")); }
    // Connects a raw client and waits until its thread serves it.
    std::unique_ptr<RawClient> connectRawClient() {
        const int threadsBefore = log.count(QStringLiteral("Starting new data socket thread"));
        auto client = std::make_unique<RawClient>(sender->serverPort());
        if (!client->connected || !spinUntil([&] {
                return log.count(QStringLiteral("Starting new data socket thread")) > threadsBefore;
            }))
            return nullptr;
        return client;
    }
    // The time stamp of each event i and its record, all of one size.
    static DPPData numbered(int i) { return event(static_cast<uint16_t>(i % 8), 1000u + 7u * i); }
    static uint64_t timeStampOf(const char *recordBytes) {
        uint64_t ps = 0;
        std::memcpy(&ps, recordBytes + 4, sizeof ps); // after board and channel
        return ps;
    }

    std::unique_ptr<DataSocketSender> sender =
        std::make_unique<DataSocketSender>(nullptr, quint16{0});
};

TEST_F(DataSocket, WithoutAClientNothingIsEncoded) {
    ASSERT_TRUE(sender->isListening());
    EXPECT_EQ(sender->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    sender->SendBinaryEventToClient(event(0, 1));
    EXPECT_EQ(sender->GetLastEncodedSize(), 0);
}

TEST_F(DataSocket, AClientReceivesTheExactRecordsInOrder) {
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client));
    DPPData withTrace = event(2, 2000);
    const int16_t samples[] = {1, -2, 3, 4};
    withTrace.setWaveform(samples, 1);
    sender->SendBinaryEventToClient(event(1, 1000));
    sender->SendBinaryEventToClient(withTrace);
    sender->SendBinaryEventToClient(16, 3000, 77, 38.5);
    QByteArray virtualRecord(64, '\0');
    config.acquisitionMode = true; // a virtual record carries no trace even so
    virtualRecord.resize(BinEncoder::EncodeEvent(
        reinterpret_cast<unsigned char *>(virtualRecord.data()), 16, 3000, 77, 38.5));
    const QByteArray expected = record(event(1, 1000)) + record(withTrace) + virtualRecord;
    EXPECT_EQ(virtualRecord.size(), 2 + 2 + 8 + 2 + 8 + 2 + 4) << "ends after its flags";
    EXPECT_EQ(readExactly(client, expected.size()), expected);
    EXPECT_FALSE(client.waitForReadyRead(100)) << "nothing more";
}

TEST_F(DataSocket, AReadingClientGetsEveryRecordOfManyBatches) {
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client));
    // Well over two batches, handed over while the client reads; the
    // pipeline keeps at most half a batch ahead of it, so nothing need be lost.
    constexpr int kEvents = 80000;
    QByteArray expected;
    for (int i = 0; i < kEvents; ++i)
        expected += record(numbered(i));
    ASSERT_GT(expected.size(), 2 * DataSocketSender::kBufferSize);
    std::atomic<qsizetype> received{0};
    std::thread pipeline([&] {
        const qsizetype size = record(numbered(0)).size();
        for (int i = 0; i < kEvents; ++i) {
            while ((i + 1) * size - received > DataSocketSender::kBufferSize / 2)
                std::this_thread::yield();
            sender->SendBinaryEventToClient(numbered(i));
        }
    });
    QByteArray got;
    while (got.size() < expected.size() && (client.bytesAvailable() > 0 || client.waitForReadyRead(5000))) {
        got += client.readAll();
        received = got.size();
    }
    pipeline.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "records whole, in order, none lost";
    EXPECT_EQ(sender->recordsLost(), 0u);
}

TEST_F(DataSocket, AClientThatNeverReadsNeverHoldsUpThePipeline) {
    // No stall limit within the test: only the hand-over is under test.
    sender = std::make_unique<DataSocketSender>(nullptr, quint16{0}, 600000);
    const std::unique_ptr<RawClient> client = connectRawClient();
    ASSERT_TRUE(client);
    // Far more than the batches and the system's buffers can hold.
    const qsizetype size = record(numbered(0)).size();
    const int events = static_cast<int>(24 * DataSocketSender::kBufferSize / size);
    std::atomic<bool> done{false};
    std::thread pipeline([&] {
        for (int i = 0; i < events; ++i)
            sender->SendBinaryEventToClient(numbered(i));
        done = true;
    });
    const bool finished = spinUntil([&] { return done.load(); });
    if (!finished)
        sender.reset(); // a waiting pipeline is let go before the join
    pipeline.join();
    ASSERT_TRUE(finished) << "the pipeline waited for the client";
    const uint64_t lost = sender->recordsLost();
    EXPECT_GT(lost, 0u);
    EXPECT_LT(lost, static_cast<uint64_t>(events));
    EXPECT_EQ(threadsEnded(), 0) << "the client is still served";

    // What the client then reads is whole records, in order, each exactly
    // as encoded: all those not lost.
    const qsizetype expectedBytes = (events - static_cast<qsizetype>(lost)) * size;
    QByteArray got;
    while (got.size() < expectedBytes && client->readSome(got)) {
    }
    ASSERT_EQ(got.size(), expectedBytes);
    uint64_t previous = 0;
    for (qsizetype at = 0; at < got.size(); at += size) {
        const uint64_t ps = timeStampOf(got.constData() + at);
        ASSERT_GT(ps, previous) << "at byte " << at;
        ASSERT_EQ((ps - 1000) % 7, 0u);
        ASSERT_EQ(got.mid(at, size), record(numbered(static_cast<int>((ps - 1000) / 7))));
        previous = ps;
    }
    sender->reportRunLosses();
    EXPECT_EQ(log.count(QStringLiteral("Data socket client lost %1 records").arg(lost)), 1);
    EXPECT_EQ(sender->recordsLost(), 0u) << "counted anew after each report";
}

TEST_F(DataSocket, ASecondClientIsRefusedAndAFreedSenderServesTheNext) {
    QTcpSocket first;
    ASSERT_TRUE(connectClient(first));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, sender->serverPort());
    ASSERT_TRUE(spinUntil([&] {
        return log.count(QStringLiteral("DataSocketSender is busy. Close the existing connection"));
    }));
    EXPECT_TRUE(second.state() == QAbstractSocket::UnconnectedState ||
                second.waitForDisconnected(5000))
        << "closed at once";

    first.abort();
    // Writes to the vanished peer fail; the pipeline is never left waiting.
    ASSERT_TRUE(spinUntil([&] {
        sender->SendBinaryEventToClient(event(0, 1));
        return threadsEnded() == 1;
    }));
    // The ended thread's finish reaches the GUI thread as a queued call,
    // posted before its wait returns.
    if (QThread *ended = sender->findChild<QThread *>()) {
        ASSERT_TRUE(ended->wait(5000));
        QCoreApplication::processEvents();
    }
    sender->SendBinaryEventToClient(event(0, 2)); // no client: dropped, nothing waits
    QTcpSocket third;
    ASSERT_TRUE(connectClient(third));
    sender->SendBinaryEventToClient(event(3, 5000));
    const QByteArray expected = record(event(3, 5000));
    EXPECT_EQ(readExactly(third, expected.size()), expected) << "starts at a record boundary";
}

TEST_F(DataSocket, AClientThatStopsReadingIsDroppedWithItsLossCounted) {
    sender = std::make_unique<DataSocketSender>(nullptr, quint16{0}, 300);
    const std::unique_ptr<RawClient> client = connectRawClient();
    ASSERT_TRUE(client);
    DPPData big = event(0, 0);
    const std::vector<int16_t> samples(60000, 7);
    big.setWaveform(samples, 1);
    QElapsedTimer timer;
    timer.start();
    int handedOver = 0;
    while (threadsEnded() == 0 && timer.elapsed() < 30000) {
        sender->SendBinaryEventToClient(big);
        ++handedOver;
    }
    ASSERT_EQ(threadsEnded(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Data socket client too slow")), 1);
    EXPECT_TRUE(spinUntil([&] { return log.count(QStringLiteral("Data socket client lost")) == 1; }))
        << "its loss reported with the drop";
    EXPECT_EQ(sender->recordsLost(), 0u);
    // The connection is reset, not ended: a record it was cut in is no
    // stream's clean end.
    QByteArray got;
    while (client->readSome(got)) {
    }
    EXPECT_EQ(client->endError, ECONNRESET);
    EXPECT_LT(got.size(), static_cast<qsizetype>(handedOver) * record(big).size());
}

TEST_F(DataSocket, DestroyingTheSenderStopsItsClientWithinASlice) {
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client));
    QElapsedTimer timer;
    timer.start();
    sender.reset();
    // A slice, or a few on a loaded machine: only a thread left waiting for
    // its client takes longer.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(threadsEnded(), 1);
    EXPECT_TRUE(client.state() == QAbstractSocket::UnconnectedState ||
                client.waitForDisconnected(2000));
}

} // namespace
