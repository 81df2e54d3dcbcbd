// The live stream reader over one end of a socket pair: the test writes the
// server's packets into the other end and reads the run's BIN lists, the
// store and the counters back.
#include "../output/ListReadBack.h"
#include "../output/OutputFixture.h"

#include "acquisition/DataAcquisitionThread.h"
#include "output/COutput.h"

#include <QVector>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// The kind words that open a packet. events() uses the first and the statistics tests the second;
// Bytes::put sends them high byte first, so kEvents goes out as B5 D1.
constexpr uint16_t kEvents = 0xB5D1;
constexpr uint16_t kStats = 0xB5D3;
constexpr uint32_t kEndOfRun = 0x2000 | 0x8;

// One event as it goes over the wire, in this field order and without padding: 8 + 2 + 4 + 2 = 16
// bytes. The fields are put one by one because the struct itself has alignment gaps and the host's
// byte order.
struct Record {
    uint64_t time = 0;
    uint16_t energy = 0;
    uint32_t flags = 0;
    uint16_t shortEnergy = 0;
};

class Bytes {
public:
    // Appends the value high byte first. The argument's type sets the width, so callers spell out
    // uint8_t{1} or uint32_t{3}; a bare literal would go out as an int of four bytes. Negative
    // values are sign-extended by the cast and then cut to their width: int16_t{-2} becomes FF FE.
    template <typename T> Bytes &put(T value) {
        for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i)
            data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
        return *this;
    }
    Bytes &append(const Bytes &other) {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    std::vector<uint8_t> data;
};

// Puts the 14-byte header (2 + 1 + 1 + 2 + 4 + 4) in front of the payload. The length field counts
// the header too: two plain events give 14 + 32 = 46. The record count is passed separately and is
// not checked against the payload, which lets tests build unusual packets.
Bytes packet(uint16_t kind, uint8_t board, uint8_t channel, uint16_t mask, uint32_t records,
             const Bytes &payload) {
    Bytes b;
    b.put(kind).put(board).put(channel).put(mask);
    b.put(static_cast<uint32_t>(14 + payload.data.size())).put(records);
    return b.append(payload);
}

// Mask 0x000F goes with the plain 16-byte record. Tests that append more to a record set further
// mask bits and call packet() themselves.
Bytes events(uint8_t board, uint8_t channel, const std::vector<Record> &records) {
    Bytes payload;
    for (const Record &r : records)
        payload.put(r.time).put(r.energy).put(r.flags).put(r.shortEnergy);
    return packet(kEvents, board, channel, 0x000F, static_cast<uint32_t>(records.size()), payload);
}

// A marker is an ordinary event packet with one record: energy 0, the two kEndOfRun bits, and the
// largest time that fits a signed 64-bit number (all ones shifted right by one).
Bytes endOfRun(uint8_t board, uint8_t channel) {
    return events(board, channel, {{~uint64_t{0} >> 1, 0, kEndOfRun, 0}});
}

// The test thread plays the server on sockets[1] while the reader thread works on sockets[0]. A
// test changes the settings first, then calls start(), sends packets, waits with endsWithin() and
// only then reads lists, counters and pop-ups, which the reader thread may still be changing until
// it has ended.
class LiveReaderTest : public OutputFixture {
protected:
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    LiveReaderTest() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.fileFormatList = LIST_BIN;
        config.setEnergyListSaving(BOTH);
    }
    // A failed assertion can leave the reader running. It has to be stopped and joined first,
    // since destroying a running QThread aborts the program, and the sockets are closed only when
    // nobody reads them any more.
    ~LiveReaderTest() override {
        if (reader && reader->isRunning()) {
            reader->breakEventsLoop();
            reader->wait();
        }
        reader.reset();
        ::close(sockets[0]);
        ::close(sockets[1]);
    }

    // A partial write counts as a failure. The fatal assertion leaves only this helper; the
    // calling test goes on.
    void send(const Bytes &bytes) {
        ASSERT_EQ(::write(sockets[1], bytes.data.data(), bytes.data.size()),
                  static_cast<ssize_t>(bytes.data.size()));
    }
    // The reader gets the bare pointer of the list, so the list is made first and must live until
    // the reader has ended. Signals are connected and outputs set before the thread starts, so
    // that nothing it does early is missed. The lambdas have no receiver object and therefore run
    // in the thread that emits.
    void start() {
        list = std::make_unique<COutput>(out.path(), QStringLiteral("run7"), LIST_BIN,
                                         static_cast<int>(config.GetTotalNumberOfChannels()));
        reader = std::make_unique<DataAcquisitionThread>(nullptr, sockets[0]);
        QObject::connect(reader.get(), &RunThread::analysisEnd, [this] { ++ends; });
        QObject::connect(reader.get(), &RunThread::signalErrorPopup,
                         [this](int code) { popups.push_back(code); });
        reader->setOutputObjects(nullptr, list.get(), nullptr);
        reader->start();
    }
    // QThread::wait returns false on a timeout, so the same call also shows that a run is still
    // going on.
    bool endsWithin(unsigned long ms) { return reader->wait(ms); }
    // Sixteen markers, one for each channel of the two 8-channel boards, which is what ends a run
    // with the fixture's default settings.
    void sendEveryEndOfRun() {
        for (uint8_t b = 0; b < 2; ++b)
            for (uint8_t c = 0; c < 8; ++c)
                send(endOfRun(b, c));
    }
    // Destroys the list writer before reading its file back. Call it only after the reader has
    // ended, as the reader still holds the writer's pointer.
    std::vector<ListReadBack::Record> records(const char *file) {
        list.reset();
        return ListReadBack::read({out.filePath(QString::fromLatin1(file))}).records;
    }
    // The channel number runs through all boards: channel 5 of board 1 is 8 + 5 = 13.
    double entries(unsigned ch, filterLevel_t level) {
        return histo(ch, ENERGY).getHisto1D(level)->GetEntries();
    }

    int sockets[2] = {-1, -1};
    std::unique_ptr<COutput> list;
    // Declared after the list, so that it would also be destroyed before it.
    std::unique_ptr<DataAcquisitionThread> reader;
    std::atomic<int> ends{0};
    std::vector<int> popups;
};

// Three stray bytes put the first packet at an odd offset, so a search for the kind word in steps
// of two bytes would miss it.
TEST_F(LiveReaderTest, StrayBytesAreSkippedAndEveryEventReachesTheRawLevel) {
    start();
    Bytes stray;
    stray.put(uint8_t{1}).put(uint8_t{2}).put(uint8_t{3});
    send(stray);
    send(events(0, 2, {{1000, 1000, 0, 0}, {2000, 1001, 0, 0}}));
    send(events(1, 5, {{3000, 40, 0, 20}}));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(entries(2, RAW), 2);
    EXPECT_EQ(entries(13, RAW), 1);
    const auto raw = records("RAW/DataR_run7.BIN");
    ASSERT_EQ(raw.size(), 3u); // markers reach no level
    // 14-bit board with 4096 bins: divisor 4; lists carry the rebinned channel.
    EXPECT_EQ(raw[0].event.energy, 250);
    EXPECT_NEAR(raw[0].event.calibratedEnergy, 250.0, 0.25);
    EXPECT_EQ(raw[2].event.board, 1);
    EXPECT_EQ(raw[2].event.channel, 5);
    EXPECT_EQ(raw[2].event.timeStamp, 3000u);
}

// Both settings would spoil the division 2^bits / bins: the first leaves no range to divide, and
// 16384 / 32768 is 0 in integers, which must not become a divisor. With a divisor of 1 the energy
// 1000 arrives unchanged.
TEST_F(LiveReaderTest, DivisorsOfBrokenSettingsAreOne) {
    board(0).energyMaxBits = 0;                  // no bit count in the settings
    board(1).channels[0]->energyBins = 1 << 15; // more bins than the 14-bit range
    start();
    send(events(0, 0, {{100, 1000, 0, 0}}));
    send(events(1, 0, {{100, 1000, 0, 0}}));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    const auto raw = records("RAW/DataR_run7.BIN");
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].event.energy, 1000);
    EXPECT_EQ(raw[1].event.energy, 1000);
}

TEST_F(LiveReaderTest, EnergiesAreRebinnedByPowerOfTwoAndOtherDivisorsAlike) {
    // 14-bit boards: 4096 bins divide by 4, 3000 bins by 5, 1 bin by 16384;
    // the short-gate energy by the same.
    struct Case {
        uint8_t board;
        uint8_t channel;
        int bins;
        uint16_t energy;
        uint16_t rebinned;
    };
    // Both divisions drop the remainder: 1003 / 4 is 250, 16384 / 3000 is 5 and 1003 / 5 is 200.
    // The last energy lies above the 14-bit range and is still divided, 40000 / 16384 = 2, not cut
    // off first.
    const Case cases[] = {{0, 1, 4096, 1003, 250}, {1, 3, 3000, 1003, 200}, {1, 4, 1, 40000, 2}};
    for (const Case &c : cases)
        board(c.board).channels[c.channel]->energyBins = c.bins;
    start();
    for (const Case &c : cases)
        send(events(c.board, c.channel, {{100, c.energy, 0, c.energy}}));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    const auto raw = records("RAW/DataR_run7.BIN");
    ASSERT_EQ(raw.size(), std::size(cases));
    // The packets went out in the order of the cases, so record i belongs to case i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(raw[i].event.energy, c.rebinned) << c.bins;
        EXPECT_EQ(raw[i].event.calibratedEnergy, c.rebinned) << c.bins;
        // Board A is a PHA board and B a PSD board; the short-gate energy is checked for the
        // latter only.
        if (c.board == 1) {
            EXPECT_EQ(raw[i].event.shortEnergy, c.rebinned) << c.bins;
        }
    }
}

TEST_F(LiveReaderTest, TheRunEndsOnceEveryEnabledChannelHasEndedWhateverTheOthersSend) {
    // A virtual channel gets no marker from the server, and markers of the
    // disabled channels or repeated ones must not end the run early.
    addVirtualChannel();
    build();
    statistics.clear();
    // Leaves 8 + 4 = 12 enabled channels that have to end.
    for (unsigned c = 4; c < 8; ++c)
        board(1).channels[static_cast<int>(c)]->enabled = false;
    start();
    for (uint8_t c = 4; c < 8; ++c)
        send(endOfRun(1, c));
    for (uint8_t c = 0; c < 8; ++c) {
        send(endOfRun(0, c));
        send(endOfRun(0, c));
    }
    for (uint8_t c = 0; c < 3; ++c)
        send(endOfRun(1, c));
    // By now 4 + 16 + 3 = 23 markers have been sent, more than the 12 enabled channels, yet only
    // 11 of these have ended. A plain count of markers would have stopped the run here.
    EXPECT_FALSE(endsWithin(300));
    send(events(1, 3, {{5000, 10, 0, 0}}));
    send(endOfRun(1, 3));
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(entries(11, RAW), 1); // the last channel's last event counted
}

TEST_F(LiveReaderTest, AlarmsRejectionsAndLostCountsInOneRun) {
    store.channelRecords[0].rejections[REJ_PILEUP] = true;
    start();
    // Three events for three paths: the first raises the alarm pop-up, the second carries the
    // pile-up flag that the settings reject, the third is ordinary. Hence two raw entries and one
    // unfiltered.
    send(events(0, 0, {{100, 10, 0x80000 | 0x8, 0}, {200, 20, 0x8000, 0}, {300, 30, 0, 0}}));
    Bytes lost;
    // The additional mask bit in 0x002F goes with eight more bytes at the end of the record, here
    // the number 7. Such a record adds no entry to its channel.
    lost.put(uint64_t{400}).put(uint16_t{40}).put(uint32_t{0}).put(uint16_t{0}).put(uint64_t{7});
    send(packet(kEvents, 0, 1, 0x002F, 1, lost));
    // A record with traces announced but no samples: 5 bytes and one probe
    // code per trace.
    Bytes empty;
    // The reader must step over the trace part by its exact size even when there are no samples,
    // or the markers that follow would be misread.
    empty.put(uint64_t{500}).put(uint16_t{50}).put(uint32_t{0}).put(uint16_t{0});
    empty.put(uint8_t{0x21}).put(uint32_t{0}).put(uint8_t{1}).put(uint8_t{2}).put(uint8_t{3});
    send(packet(kEvents, 0, 2, 0x001F, 1, empty));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(popups, std::vector<int>{0});
    EXPECT_EQ(entries(0, RAW), 2);        // the alarm event is no physics event
    EXPECT_EQ(entries(0, UNFILTERED), 1); // the pile-up event is rejected
    EXPECT_EQ(statistics.channels[0].rejEvt[REJ_PILEUP].now, 1u);
    EXPECT_EQ(statistics.channels[0].puFlagEvt.now, 1u);
    EXPECT_EQ(entries(1, RAW), 0);
    EXPECT_EQ(entries(2, RAW), 1);
    const auto raw = records("RAW/DataR_run7.BIN");
    // Two events of channel 0, the rejected one included because RAW comes before the rejection,
    // and the one of channel 2.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[2].event.timeStamp, 500u);
}

TEST_F(LiveReaderTest, TracesOfARecordReachTheListsWithTheirProbe) {
    config.acquisitionMode = true; // lists carry the first analog trace
    start();
    Bytes record;
    // After the fixed 16 bytes come the trace byte and the sample count, which holds for each
    // trace. A trace is its probe code followed by its samples: two bytes each in the first trace,
    // one byte each in the second. The negative sample shows that the sign survives.
    record.put(uint64_t{100}).put(uint16_t{40}).put(uint32_t{0}).put(uint16_t{0});
    record.put(uint8_t{0x11}).put(uint32_t{3});
    record.put(uint8_t{5}).put(int16_t{-2}).put(int16_t{7}).put(int16_t{300});
    record.put(uint8_t{20}).put(uint8_t{1}).put(uint8_t{0}).put(uint8_t{255});
    send(packet(kEvents, 0, 3, 0x001F, 1, record));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    const auto raw = records("RAW/DataR_run7.BIN");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].probe, 5);
    EXPECT_EQ(raw[0].samples, (QVector<int16_t>{-2, 7, 300}));
}

TEST_F(LiveReaderTest, StatisticsAndMarkersStillCountWhenOnlyParsing) {
    start();
    // Called before anything is sent, so no event can be analysed earlier. From here on the reader
    // goes on taking packets and counting statistics and markers, but fills no histogram.
    reader->breakAnalysis();
    Bytes stats;
    for (uint64_t v : {uint64_t{4096}, uint64_t{1024}})
        stats.put(v);
    // The two times travel as the bit patterns of doubles, so they are copied into an integer that
    // put() can write high byte first.
    for (double t : {2.0, 1.0}) {
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        stats.put(bits);
    }
    // One record of four values per channel, laid out like the board's before it. The two
    // hexadecimal constants are the doubles 2.0 and 1.0.
    for (int c = 0; c < 8; ++c)
        for (uint64_t v : {uint64_t{100} + c, uint64_t{50}, uint64_t{0x4000000000000000},
                           uint64_t{0x3FF0000000000000}})
            stats.put(v);
    // The record count stays 1 although the payload holds nine records of 32 bytes, so the number
    // of channels has to come from the packet's length.
    send(packet(kStats, 1, 0, 0, 1, stats));
    send(events(0, 0, {{100, 10, 0, 0}}));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(entries(0, RAW), 0);
    EXPECT_EQ(statistics.boards[1].dataThroughput.now, 4096u);
    // Channel 3 of board 1, whose record was sent with 100 + 3.
    EXPECT_EQ(statistics.channels[8 + 3].throughput.now, 103u);
    EXPECT_DOUBLE_EQ(statistics.channels[8 + 3].throughput.tNow, 2.0);
}

TEST_F(LiveReaderTest, AServerBoardBeyondTheActiveBoardsIsWarnedOnceAndSkipped) {
    // Server positions count active boards only, while histogram channels keep counting all
    // boards. Position 0 is thus board B, and its channel 0 fills histogram 8, not 0.
    board(0).active = false; // the server's board 1 has no active board now
    start();
    send(events(1, 0, {{100, 10, 0, 0}}));
    send(events(1, 1, {{100, 10, 0, 0}}));
    send(events(0, 0, {{100, 10, 0, 0}})); // position 0 is board B
    for (uint8_t c = 0; c < 8; ++c)
        send(endOfRun(0, c));
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(entries(8, RAW), 1);
    EXPECT_EQ(entries(0, RAW), 0);
    EXPECT_EQ(log.count(QStringLiteral("Data of server board 1")), 1);
}

// The server's boards in another order than the settings': its 16-channel
// board at position 0, where the settings have an 8-channel board.
TEST_F(LiveReaderTest, StatisticsOfAnotherChannelCountAreWarnedOnce) {
    start();
    Bytes stats;
    // One board record and 16 channel records. Only the first eight may be stored for board A; the
    // next would land on channel 8, which belongs to board B.
    for (int record = 0; record < 1 + 16; ++record)
        for (int v = 0; v < 4; ++v)
            stats.put(uint64_t{1});
    send(packet(kStats, 0, 0, 0, 1, stats));
    send(packet(kStats, 0, 0, 0, 1, stats));
    sendEveryEndOfRun();
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(log.count(QStringLiteral("its statistics carry 16 channels, board 'A' of the "
                                       "settings has 8")),
              1);
    EXPECT_EQ(statistics.channels[7].throughput.now, 1u); // the board's own channels only
    EXPECT_EQ(statistics.channels[8].throughput.now, 0u);
}

TEST_F(LiveReaderTest, AnActiveBoardTheServerNeverSendsIsWarnedOnce) {
    start();
    send(events(0, 0, {{100, 10, 0, 0}})); // board B stays silent
    QElapsedTimer clock;
    clock.start();
    const QString warning = QStringLiteral("No data from active board 'B' (server board 1)");
    // The warning comes at a time of the reader's own choosing, so the log is polled, with a limit
    // that keeps a failing test from hanging.
    while (log.count(warning) == 0 && clock.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_EQ(log.count(warning), 1);
    EXPECT_EQ(log.count(QStringLiteral("No data from active board 'A'")), 0);
    // Board B sends no markers, so this run ends only by a stop. The count is checked again
    // afterwards because ending must not repeat the warning.
    reader->breakEventsLoop();
    ASSERT_TRUE(endsWithin(2000));
    EXPECT_EQ(log.count(warning), 1);
}

TEST_F(LiveReaderTest, AStopWithoutDataEndsTheRunAndAnImpossibleLengthResynchronises) {
    start();
    Bytes bogus;
    // A complete 14-byte header whose length is smaller than the header itself. Subtracting the
    // header size from it would give a negative or huge payload.
    bogus.put(kEvents).put(uint8_t{0}).put(uint8_t{0}).put(uint16_t{0xF}).put(uint32_t{3});
    bogus.put(uint32_t{1});
    send(bogus); // length 3 names no packet: dropped without reading on
    send(events(0, 4, {{100, 10, 0, 0}}));
    QElapsedTimer clock;
    clock.start();
    // Waits until the event is counted before stopping, as a stop does not promise to read what is
    // still in the socket.
    while (entries(4, RAW) < 1 && clock.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_EQ(entries(4, RAW), 1);
    reader->breakEventsLoop();
    ASSERT_TRUE(endsWithin(2000));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(popups.empty()); // a stop is no lost connection
}

// The server dies in the middle of a packet: the run ends early, once, with
// the lost-connection pop-up, and what came before is in the lists.
TEST_F(LiveReaderTest, AServerGoneMidPacketEndsTheRunWithOnePopup) {
    start();
    send(events(0, 3, {{100, 10, 0, 0}, {200, 11, 0, 0}}));
    Bytes cut = events(0, 3, {{300, 12, 0, 0}, {400, 13, 0, 0}});
    // The header still announces 46 bytes but 41 follow. The record at 300 is complete in them and
    // is nevertheless not listed: a packet counts as a whole or not at all, which leaves the two
    // events sent before.
    cut.data.resize(cut.data.size() - 5);
    send(cut);
    ::shutdown(sockets[1], SHUT_WR);
    ASSERT_TRUE(endsWithin(5000));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(popups, std::vector<int>{RunThread::kConnectionLostPopup});
    EXPECT_EQ(log.count(QStringLiteral("'RECV' failed reading payload. Breaking data acquisition")), 1);
    EXPECT_EQ(records("RAW/DataR_run7.BIN").size(), 2u);
}

} // namespace
