#include "OutputFixture.h"

#include "dpp/DPPData.h"
#include "output/BinEncoder.h"
#include "output/DataSocketSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <thread>

namespace {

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
        QByteArray bytes(DataSocketSender::kBufferSize, '\0');
        bytes.resize(BinEncoder::EncodeEvent(reinterpret_cast<unsigned char *>(bytes.data()), ev));
        return bytes;
    }
    static DPPData event(uint16_t channel, uint64_t ps) {
        DPPData ev(1, channel, ps, 700, 300, 0x10, 1);
        ev.calibratedEnergy = 350.5;
        return ev;
    }
    int threadsEnded() const { return log.count(QStringLiteral("Socket thread ended")); }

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

TEST_F(DataSocket, RecordsOfManyBatchesArriveWholeAndInOrder) {
    QTcpSocket client;
    ASSERT_TRUE(connectClient(client));
    // Well over one batch: the pipeline must wait for the client in between.
    constexpr int kEvents = 80000;
    QByteArray expected;
    for (int i = 0; i < kEvents; ++i)
        expected += record(event(static_cast<uint16_t>(i % 8), 1000u + 7u * i));
    ASSERT_GT(expected.size(), 2 * DataSocketSender::kBufferSize);
    std::thread pipeline([&] {
        for (int i = 0; i < kEvents; ++i)
            sender->SendBinaryEventToClient(event(static_cast<uint16_t>(i % 8), 1000u + 7u * i));
    });
    const QByteArray got = readExactly(client, expected.size());
    pipeline.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "records whole, in order, none lost";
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

TEST_F(DataSocket, AClientThatStopsReadingIsDropped) {
    QTcpSocket client;
    client.setReadBufferSize(1);
    ASSERT_TRUE(connectClient(client));
    DPPData big = event(0, 0);
    const std::vector<int16_t> samples(60000, 7);
    big.setWaveform(samples, 1);
    QElapsedTimer timer;
    timer.start();
    while (threadsEnded() == 0 && timer.elapsed() < 30000) {
        sender->SendBinaryEventToClient(big);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(threadsEnded(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Data socket client too slow")), 1);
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
