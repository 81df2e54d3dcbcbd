/*
 * Writes list files with COutput into a temporary folder and checks them on disk, binary ones
 * through ListReadBack and CSV ones as text. Each test first adjusts the shared configuration,
 * then builds a writer, fills events into one or more filter levels, and destroys the writer
 * before reading, so that nothing is left in its buffers. Together the tests cover record content,
 * size-limited parts, per-channel files, naming, and failures that must stay confined to one event
 * or level.
 */
#include "ListReadBack.h"
#include "LogCapture.h"
#include "TestBoards.h"

#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"
#include "output/COutput.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Board 0 "A": 2 PHA channels (absolute 0-1); board 1 "B": 2 PSD channels
// (2-3, channel 3 disabled); virtual channel 0 (absolute 4).
class ListFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Configuration::initialize_i(&config);
        config.AddBoardAndChannels(makeTestBoard(
            {.id = QStringLiteral("A"), .label = QStringLiteral("A"), .channels = 2}));
        DPPBoard *psd = makeTestBoard({.id = QStringLiteral("B"),
                                       .label = QStringLiteral("B"),
                                       .channels = 2,
                                       .firmware = DPP_PSD});
        psd->boardIndex = 1;
        config.AddBoardAndChannels(psd);
        // Disabled once the board is in, so B keeps two channel numbers but OneFilePerChannel
        // expects no file for this one.
        psd->getChildChannel(1)->enabled = false;
        config.AddVirtualChannel(new VirtualChannel(0));
        // The writer does not create level folders; without one, opening its file fails, as
        // FailuresAreLoggedAndContained shows.
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            QDir(folder.path()).mkdir(QString::fromLatin1(level));
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.setEnergyListSaving(BOTH);
    }
    // config is a member of the fixture and dies with it, so the shared pointer is cleared first.
    void TearDown() override { Configuration::initialize_i(nullptr); }

    // Set the configuration before calling this: levels, file names and headers follow from it.
    // The channel count is 5, the virtual channel included.
    std::unique_ptr<COutput> writer(listOutputType_t type) {
        return std::make_unique<COutput>(folder.path(), QStringLiteral("run7"), type,
                                         static_cast<int>(config.GetTotalNumberOfChannels()));
    }
    QString path(const QString &relative) const { return folder.filePath(relative); }
    static QString text(const QString &file) {
        return QString::fromLatin1(ListReadBack::bytesOf(file));
    }

    // A negative samples means no trace, 0 an empty trace, and n gives the values -1, 0, 1 up to n
    // - 2. Energies 800 and 200 with divisor 2 are stored as 400 and 100.
    static DPPData event(int board, int channel, uint64_t ts, int samples = -1) {
        QVector<Waveforms> analog;
        if (samples >= 0) {
            Waveforms w(1, samples);
            for (int k = 0; k < samples; ++k)
                w.samples[k] = static_cast<int16_t>(k - 1);
            analog.append(w);
        }
        DPPData e(static_cast<uint16_t>(board), static_cast<uint16_t>(channel), ts, 800, 200, 0x10,
                  2, std::move(analog));
        e.calibratedEnergy = 12.5;
        return e;
    }

    LogCapture log;
    QTemporaryDir folder;
    Configuration config;
};

} // namespace

TEST_F(ListFiles, BinListsOfTheThreeLevelsReadBackEventForEvent) {
    config.acquisitionMode = true; // waveforms: W
    auto w = writer(LIST_BIN);
    // Events with a trace, without one, and built on the virtual channel:
    // every record keeps the trace part, so none shifts the next.
    const DPPData events[] = {event(0, 0, 10, 3), event(1, 0, 20), event(0, 1, 30, 0),
                              event(1, 0, 40, 2)};
    for (filterLevel_t level : {RAW, UNFILTERED, FILTERED}) {
        for (const DPPData &e : events)
            w->Fill(level, e);
        // Absolute channel 4 comes after the four real channels, so it is stored as virtual index
        // 0; its energy of 77 is not divided.
        w->Fill(level, 4, 50, 77, 3.25);
    }
    w.reset();
    for (const char *name :
         {"RAW/DataR_run7.BIN", "UNFILTERED/Data_run7.BIN", "FILTERED/DataF_run7.BIN"}) {
        const ListReadBack back = ListReadBack::read({path(QString::fromLatin1(name))});
        ASSERT_TRUE(back.ok) << name;
        // All four optional parts are on. The short energy is there because of board B, and the
        // records of PHA board A carry it too.
        EXPECT_EQ(back.layout.headerWord(), 0xB5DF);
        ASSERT_EQ(back.records.size(), 5u);
        for (int i = 0; i < 4; ++i) {
            const ListReadBack::Record &r = back.records[i];
            EXPECT_EQ(r.event.board, events[i].board);
            EXPECT_EQ(r.event.channel, events[i].channel);
            EXPECT_EQ(r.event.timeStamp, events[i].timeStamp);
            EXPECT_EQ(r.event.energy, 400);
            EXPECT_EQ(r.event.calibratedEnergy, 12.5);
            EXPECT_EQ(r.event.shortEnergy, 100);
            EXPECT_EQ(r.event.flags, 0x10u);
            // An event with no trace reads back as probe 0 without samples, while the empty trace
            // of the third event keeps probe 1.
            const QVector<int16_t> want = events[i].analogTraces.isEmpty()
                                              ? QVector<int16_t>()
                                              : events[i].analogTraces[0].samples;
            EXPECT_EQ(r.samples, want) << i;
            EXPECT_EQ(r.probe, events[i].analogTraces.isEmpty() ? 0 : 1);
        }
        const ListReadBack::Record &v = back.records[4];
        EXPECT_EQ(v.event.board, 0xFFFF);
        EXPECT_EQ(v.event.channel, 0); // virtual-channel index
        EXPECT_EQ(v.event.energy, 77);
        EXPECT_EQ(v.event.calibratedEnergy, 3.25);
        EXPECT_EQ(v.event.flags, 0u);
    }
}

// Records far beyond one buffer's worth, small ones between traces longer
// than a buffer write and one of nearly the largest size, given to two
// levels at once: both files hold every record whole, in order, also read
// back in blocks that cut records and their traces anywhere.
TEST_F(ListFiles, ManyBuffersOfMixedRecordsReadBackWhole) {
    config.acquisitionMode = true;
    config.saveFiltered = false;
    auto w = writer(LIST_BIN);
    std::vector<int> samples;
    for (int i = 0; i < 6000; ++i)
        samples.push_back(i % 1000 == 999 ? 40000 : i % 7);
    // Makes a record of 33 + 2 x 524200 = 1,048,433 bytes, 143 short of 1 MiB.
    samples.insert(samples.begin() + 3000, 524200);
    // One call reaches both levels through the combined bits. Time stamps count from 1, so a lost
    // or swapped record shows.
    for (std::size_t i = 0; i < samples.size(); ++i)
        w->Fill(levelBit(RAW) | levelBit(UNFILTERED), event(1, 0, i + 1, samples[i]), 2, true);
    w.reset();
    const QByteArray raw = ListReadBack::bytesOf(path("RAW/DataR_run7.BIN"));
    EXPECT_EQ(raw, ListReadBack::bytesOf(path("UNFILTERED/Data_run7.BIN")));
    // The 4099-byte block is odd and shorter than the 80,033 bytes of a record with 40000 samples,
    // so cuts can fall inside records and even inside two-byte samples.
    for (const qint64 block : {ListReadBack::kBlockBytes, qint64{4099}}) {
        SCOPED_TRACE(block);
        const ListReadBack back = ListReadBack::read({path("RAW/DataR_run7.BIN")}, block);
        ASSERT_TRUE(back.ok);
        ASSERT_EQ(back.records.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(back.records[i].event.timeStamp, i + 1);
            ASSERT_EQ(back.records[i].samples.size(), samples[i]) << i;
            // back() needs at least one sample. The last value is n - 2 cut to 16 bits: with 40000
            // samples, 39998 becomes -25538.
            if (samples[i] > 0) { // the last sample, as written
                ASSERT_EQ(back.records[i].samples.back(), static_cast<int16_t>(samples[i] - 2))
                    << i;
            }
        }
    }
}

TEST_F(ListFiles, CsvHeaderAndLines) {
    config.setEnergyListSaving(ADCCH);
    {
        auto w = writer(LIST_CSV);
        w->Fill(RAW, event(0, 1, 123));
        w->Fill(RAW, event(1, 0, 124, 2));
        w->Fill(RAW, event(1, 0, 125, 0));
        w->Fill(RAW, 4, 126, 9, 1.0);
    }
    // PHA board A leaves the short energy empty, while the virtual record writes 0. A trace is
    // appended as its probe and samples without a count, and an empty trace adds nothing.
    EXPECT_EQ(text(path("RAW/DataR_run7.CSV")),
              QStringLiteral("BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS\n"
                             "0;1;123;400;;0x10\n"
                             "1;0;124;400;100;0x10;1;-1;0\n"
                             "1;0;125;400;100;0x10\n"
                             "65535;0;126;9;0;0x0\n"));
    // The header tails by S and W, with E and C.
    config.boards[1]->active = false;
    // With board B inactive, no PSD board is left and ENERGYSHORT drops out of the header.
    config.setEnergyListSaving(CALIB);
    config.acquisitionMode = true;
    { writer(LIST_CSV); }
    // A new writer starts its files anew: nothing of the first writer's header remains.
    EXPECT_EQ(text(path("UNFILTERED/Data_run7.CSV")),
              QStringLiteral("BOARD;CHANNEL;TIMETAG;CALIB_ENERGY;FLAGS;PROBE_CODE;SAMPLES\n"));
    config.boards[1]->active = true;
    config.acquisitionMode = false;
    config.setEnergyListSaving(BOTH);
    {
        auto w = writer(LIST_CSV);
        w->Fill(FILTERED, event(0, 0, 1));
    }
    EXPECT_EQ(text(path("FILTERED/DataF_run7.CSV")),
              QStringLiteral("BOARD;CHANNEL;TIMETAG;ENERGY;CALIB_ENERGY;ENERGYSHORT;FLAGS\n"
                             "0;0;1;400;12.5;;0x10\n"));
}

// The limit is given in MiB, and a file may reach it exactly: 2 + 20 + 20 = 42 bytes fit, and a
// third record opens the next part.
TEST_F(ListFiles, PartsRotateAtTheSizeLimit) {
    config.setEnergyListSaving(ADCCH);
    config.limitedFileSize = true;
    // Records of 20 bytes (E and S): the first file holds its header and
    // two records (42 B), later parts 2 records (40 B) each.
    config.fileSize = 42.0 / 1048576.0;
    {
        auto w = writer(LIST_BIN);
        for (int i = 0; i < 7; ++i)
            w->Fill(RAW, event(0, 0, 100 + i));
    }
    const QStringList files = {path("RAW/DataR_run7.BIN"), path("RAW/DataR_run7_1.BIN"),
                               path("RAW/DataR_run7_2.BIN"), path("RAW/DataR_run7_3.BIN")};
    EXPECT_EQ(QFile(files[0]).size(), 42);
    EXPECT_EQ(QFile(files[1]).size(), 40);
    EXPECT_EQ(QFile(files[2]).size(), 40);
    EXPECT_EQ(QFile(files[3]).size(), 20);
    EXPECT_FALSE(QFile::exists(path("RAW/DataR_run7_4.BIN")));
    // Only the first part has a header, so the parts must be read together and in order.
    const ListReadBack back = ListReadBack::read(files);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.records.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(back.records[i].event.timeStamp, 100u + i);

    // A limit below one record: the first file keeps its header only.
    config.fileSize = 10.0 / 1048576.0;
    {
        auto w = writer(LIST_CSV);
        w->Fill(UNFILTERED, event(0, 0, 1));
        w->Fill(UNFILTERED, event(0, 0, 2));
    }
    // Each 16-byte line exceeds the limit of 10 yet is written whole, so each later part takes one
    // record.
    EXPECT_EQ(text(path("UNFILTERED/Data_run7.CSV")),
              QStringLiteral("BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS\n"));
    EXPECT_EQ(text(path("UNFILTERED/Data_run7_1.CSV")), QStringLiteral("0;0;1;400;;0x10\n"));
    EXPECT_EQ(text(path("UNFILTERED/Data_run7_2.CSV")), QStringLiteral("0;0;2;400;;0x10\n"));
}

TEST_F(ListFiles, OneFilePerChannel) {
    config.savingOptionList = NCHFILES;
    config.listTimeSorting = true; // never in per-channel names
    config.saveUnfiltered = config.saveFiltered = false;
    {
        auto w = writer(LIST_BIN);
        w->Fill(RAW, event(0, 1, 5));
        w->Fill(RAW, event(1, 1, 6)); // disabled channel: no file, dropped
        w->Fill(RAW, event(7, 0, 7)); // no such board
        w->Fill(RAW, 4, 8, 3, 0.5);
    }
    // Real channels show their board after the @, while the virtual one has nothing there. The
    // disabled channel of board B has no file.
    EXPECT_EQ(QDir(path("RAW")).entryList(QDir::Files, QDir::Name),
              (QStringList{"DataR_0@_run7.BIN", "DataR_ch0@A_run7.BIN", "DataR_ch0@B_run7.BIN",
                           "DataR_ch1@A_run7.BIN"}));
    EXPECT_TRUE(QDir(path("UNFILTERED")).isEmpty());
    const ListReadBack a1 = ListReadBack::read({path("RAW/DataR_ch1@A_run7.BIN")});
    ASSERT_TRUE(a1.ok);
    ASSERT_EQ(a1.records.size(), 1u);
    EXPECT_EQ(a1.records[0].event.timeStamp, 5u);
    const ListReadBack v = ListReadBack::read({path("RAW/DataR_0@_run7.BIN")});
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].event.channel, 0);
    EXPECT_EQ(v.records[0].event.board, 0xFFFF);
    // An enabled channel without events still gets its file, with no records in it.
    EXPECT_EQ(ListReadBack::read({path("RAW/DataR_ch0@B_run7.BIN")}).records.size(), 0u);
}

TEST_F(ListFiles, AChannelLabelCannotLeadAPerChannelFileOutOfItsFolder) {
    config.savingOptionList = NCHFILES;
    config.saveUnfiltered = config.saveFiltered = false;
    // Both kinds of slash turn into underscores while the dots stay, giving .._up_x. The label
    // must be set before the writer builds its names.
    config.GetDPPChannel(0)->label = QStringLiteral("../up\\x");
    {
        auto w = writer(LIST_BIN);
        w->Fill(RAW, event(0, 0, 5));
    }
    EXPECT_TRUE(QDir(path("RAW")).entryList(QDir::Files).contains("DataR_.._up_x@A_run7.BIN"))
        << QDir(path("RAW")).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(ListFiles, NamesEmptyRunsAndFormatsThatWriteNothing) {
    config.listTimeSorting = true;
    config.saveFiltered = false;
    { writer(LIST_BIN); }
    // An empty run still leaves the header word 0xB5D7, low byte first: energy, calibrated and
    // short energy without a trace.
    EXPECT_EQ(ListReadBack::bytesOf(path("RAW/SDataR_run7.BIN")), QByteArray("\xD7\xB5", 2));
    EXPECT_TRUE(QFile::exists(path("UNFILTERED/SData_run7.BIN")));
    EXPECT_TRUE(QDir(path("FILTERED")).isEmpty());
    // A run id cannot lead out of the level folder.
    { COutput w(folder.path(), QStringLiteral("../x"), LIST_CSV, 5); }
    EXPECT_TRUE(QFile::exists(path("RAW/SDataR_.._x.CSV")));

    // Earlier files are cleared away so that the empty folders below prove that neither of the
    // next two writers made one.
    QDir(path("RAW")).removeRecursively();
    QDir(path("UNFILTERED")).removeRecursively();
    QDir().mkpath(path("RAW"));
    QDir().mkpath(path("UNFILTERED"));
    {
        auto w = writer(LIST_ROOT);
        w->Fill(RAW, event(0, 0, 1));
    }
    config.saveRaw = config.saveUnfiltered = false;
    {
        auto w = writer(LIST_BIN);
        w->Fill(RAW, event(0, 0, 1));
    }
    EXPECT_TRUE(QDir(path("RAW")).isEmpty());
    EXPECT_TRUE(QDir(path("UNFILTERED")).isEmpty());
}

TEST_F(ListFiles, FailuresAreLoggedAndContained) {
    // Without its folder the UNFILTERED file cannot be opened, while RAW carries on.
    QDir(path("UNFILTERED")).removeRecursively();
    config.acquisitionMode = true;
    {
        auto w = writer(LIST_BIN);
        // More than 1 MiB of samples: refused before it is encoded.
        w->Fill(RAW, event(0, 0, 1, 600000));
        // The refused record costs only itself: this one is still stored.
        w->Fill(RAW, event(0, 0, 2, 1));
        w->Fill(UNFILTERED, event(0, 0, 3));
    }
    EXPECT_EQ(log.count(QStringLiteral("Error opening file ") + path("UNFILTERED/Data_run7.BIN") +
                        QStringLiteral(". Forcing file saving flags to false")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("Error writing event to temporary BIN RAW buffer")), 1);
    const ListReadBack raw = ListReadBack::read({path("RAW/DataR_run7.BIN")});
    ASSERT_TRUE(raw.ok);
    ASSERT_EQ(raw.records.size(), 1u);
    EXPECT_EQ(raw.records[0].event.timeStamp, 2u);

    // A part that cannot be opened stops the level; what came before stays.
    config.acquisitionMode = false;
    config.saveRaw = false;
    config.saveFiltered = false;
    QDir().mkpath(path("UNFILTERED"));
    config.limitedFileSize = true;
    // Records are 28 bytes now, so 2 + 28 + 28 = 58 fits and the third event needs a new part.
    config.fileSize = 60.0 / 1048576.0;
    {
        auto w = writer(LIST_BIN);
        w->Fill(UNFILTERED, event(0, 0, 1));
        w->Fill(UNFILTERED, event(0, 0, 2));
        // Must exist before the third event, which makes the writer open that name.
        QDir().mkpath(path("UNFILTERED/Data_run7_1.BIN")); // a folder where the part goes
        w->Fill(UNFILTERED, event(0, 0, 3));
        w->Fill(UNFILTERED, event(0, 0, 4));
    }
    EXPECT_EQ(log.count(QStringLiteral("Error opening file ") + path("UNFILTERED/Data_run7_1.BIN") +
                        QStringLiteral(". Forcing file saving flags to false")),
              1);
    const ListReadBack kept = ListReadBack::read({path("UNFILTERED/Data_run7.BIN")});
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.records.size(), 2u);
}

TEST_F(ListFiles, ShortWritesAreReportedAndTheBufferDropped) {
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    config.saveUnfiltered = config.saveFiltered = false;
    // Opening /dev/full works, but writes to it fail as if the disk were full; the link puts it
    // where the writer expects its file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path("RAW/DataR_run7.CSV")));
    {
        auto w = writer(LIST_CSV);
        w->Fill(RAW, event(0, 0, 1));
    }
    EXPECT_EQ(log.count(QStringLiteral("Failed writing CSV RAW buffer to file ") +
                        path("RAW/DataR_run7")),
              1);
}
