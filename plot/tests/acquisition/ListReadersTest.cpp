/*
 * Checks the offline replay from list files on disk to the events handed over through the buffer.
 * Lists come from the program's writers or are written byte by byte, then a reader is constructed
 * for one filter level and drained. Construction looks for the lists and throws when it finds
 * nothing suitable, whereas damage met during reading is logged and the events read before it are
 * still delivered with a closing tag. The writers and readers share one config, so a test has to
 * set it before making either. A file and reader pair defined here stops a reading after an exact
 * record.
 */
#include "ReplayFixture.h"

#include "acquisition/OfflineListReaderThread.h"
#include "common/LocalizedException.h"

#include <QFile>

#include <algorithm>

namespace {

class ListReaders : public ReplayFixture {
protected:
    // Saving is switched on for the three levels because record fills each of them, whichever one
    // a test replays later.
    ListReaders() {
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.setEnergyListSaving(ADCCH);
    }

    // The level has to be in the config before construction, which already searches for the list
    // files. A refusal therefore leaves this method as an exception.
    std::unique_ptr<OfflineListReaderThread> offlineReader(filterLevel_t level = RAW) {
        config.offlineFilterLevel = level;
        return std::make_unique<OfflineListReaderThread>(nullptr, buffer);
    }

    // The writers' files of every format for these events at every level.
    void record(listOutputType_t type, const std::vector<DPPData> &events) {
        // A ROOT list is finished by an explicit Write after the last Fill, so this format has its
        // own branch and returns before the list writer is made.
        if (type == LIST_ROOT) {
            auto tree = treeWriter();
            for (filterLevel_t level : {RAW, UNFILTERED, FILTERED})
                for (const DPPData &e : events)
                    tree->Fill(level, e);
            tree->Write();
            return;
        }
        auto list = listWriter(type);
        for (filterLevel_t level : {RAW, UNFILTERED, FILTERED})
            for (const DPPData &e : events)
                list->Fill(level, e);
    }

    QString writeFile(const QString &relative, const QByteArray &bytes) {
        return writeText(levelPath(relative), bytes);
    }

    // n events on both boards and four channels, 10 ps apart; with traces
    // 0 to 4 samples each.
    static std::vector<DPPData> mixedEvents(int n, bool traces) {
        std::vector<DPPData> events;
        for (int i = 0; i < n; ++i) {
            // Board repeats every 3 and channel every 4 events, so any 12 events in a row cover
            // each pairing once: i = 0 is board 1 channel 0, i = 4 is board 0 channel 0. Time
            // stamps rise strictly, which lets expectSameEvents restore this order by sorting.
            // With traces, each fifth event gets a trace of zero samples.
            const int board = i % 3 == 0 ? 1 : 0;
            events.push_back(event(board, i % 4, 1000u + 10u * i, static_cast<uint16_t>(100 + i),
                                   traces ? i % 5 : -1));
        }
        return events;
    }

    int errors() const { return log.count(QStringLiteral("[ERROR]")); }
};

// Takes both lists by value because it may sort them. Sorting is meant for per-channel files,
// which are replayed in turn and not in the order of writing; for a single file the order itself
// is part of the check. Equal time stamps would leave the pairing open, so the events need
// distinct ones.
void expectSameEvents(std::vector<DPPData> replayed, std::vector<DPPData> written, bool sorted) {
    const auto byTime = [](const DPPData &a, const DPPData &b) { return a.timeStamp < b.timeStamp; };
    if (sorted) {
        std::sort(replayed.begin(), replayed.end(), byTime);
        std::sort(written.begin(), written.end(), byTime);
    }
    ASSERT_EQ(replayed.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const DPPData &r = replayed[i];
        const DPPData &w = written[i];
        EXPECT_EQ(r.board, w.board) << i;
        EXPECT_EQ(r.channel, w.channel) << i;
        EXPECT_EQ(r.timeStamp, w.timeStamp) << i;
        // The list carries the rebinned energy, so the replayed raw energy is compared with that
        // and not with the written raw one.
        EXPECT_EQ(r.energy, w.energyRebinned) << i;
        EXPECT_EQ(r.energyRebinned, w.energyRebinned) << i;
        if (w.board == 1) {
            EXPECT_EQ(r.shortEnergy, w.shortEnergyRebinned) << i;
        }
        EXPECT_EQ(r.flags, w.flags) << i;
        // A trace without samples is expected back as no trace at all.
        const bool traced = !w.analogTraces.isEmpty() && !w.analogTraces[0].samples.isEmpty();
        // A mismatch has to stop here, as the lines below index the first trace of the replayed
        // event. The assertion leaves this helper, not the test that called it.
        ASSERT_EQ(r.hasWaveforms, traced) << i;
        if (traced) {
            EXPECT_EQ(r.analogTraces[0].samples, w.analogTraces[0].samples) << i;
            EXPECT_EQ(r.analogTraces[0].probe, 3) << i;
        }
    }
}

} // namespace

TEST_F(ListReaders, HalvesOfZeroHundredAndHundredOneEvents) {
    struct Case {
        int events;
        std::vector<EventBufferTag> tags;
    };
    // A tag pairs the number of events in a buffer half with a mark for the last one. A half takes
    // 100 events: exactly 100 give one half that is both full and last, with no empty one after
    // it, and 101 give a full half and a last one of 1. An empty list still delivers a last half
    // of 0, so the receiver learns of the end.
    const Case cases[] = {{0, {{0, true}}},
                          {100, {{100, true}}},
                          {101, {{100, false}, {1, true}}},
                          {250, {{100, false}, {100, false}, {50, true}}}};
    for (const Case &c : cases) {
        // Starts each case with an empty folder, so that no list of the case before can be found.
        QDir(levelPath(QStringLiteral("RAW"))).removeRecursively();
        QDir().mkpath(levelPath(QStringLiteral("RAW")));
        record(LIST_BIN, mixedEvents(c.events, false));
        auto reader = offlineReader();
        const Replay replay = drain(*reader);
        EXPECT_EQ(replay.tags, c.tags) << c.events;
        EXPECT_EQ(replay.events.size(), static_cast<std::size_t>(c.events));
    }
}

// A list file that asks its reader to stop once it has served the
// breakAfter-th record: the break then falls exactly after that record.
class BreakingFile : public QFile {
public:
    BreakingFile(const QString &path, int breakAfter) : QFile(path), breakAfter(breakAfter) {}
    // Not owned: the reader owns this file through its parts, so the pointer must not be used to
    // delete it.
    ListReaderThread *reader = nullptr;

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 n = QFile::readData(data, maxSize);
        // Unbuffered: one read for the header word, then one per record.
        if (maxSize > 2 && ++records == breakAfter)
            reader->breakListReading();
        return n;
    }

private:
    int breakAfter;
    // Runs on across restarts and is compared for equality, so the break is requested once. A
    // second pass over the same file goes through uninterrupted.
    int records = 0;
};

// Drives the base class without any search for files: the constructor sets the list type and adds
// the opened part itself, which is why both load hooks can be empty.
class BreakingReader : public ListReaderThread {
public:
    BreakingReader(EventBuffer &buffer, const QString &path) : ListReaderThread(nullptr, buffer) {
        listType = LIST_BIN;
        auto file = std::make_unique<BreakingFile>(path, 250);
        file->reader = this;
        // With buffering, QFile would fetch larger blocks and the number of readData calls would
        // no longer match the number of records.
        file->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        parts.push_back(std::move(file));
    }

protected:
    void loadROOTlist() override {}
    void loadFilelist() override {}
};

TEST_F(ListReaders, BreakAfterTheRecord250HandsOverEverythingReadSoFar) {
    record(LIST_BIN, mixedEvents(400, false));
    BreakingReader reader(buffer, levelPath(QStringLiteral("RAW/DataR_run1.BIN")));
    const Replay replay = drain(reader);
    const std::vector<EventBufferTag> want = {{100, false}, {100, false}, {50, true}};
    EXPECT_EQ(replay.tags, want);
    ASSERT_EQ(replay.events.size(), 250u);
    // Events count from 0, so the 250th has i = 249 and time stamp 1000 + 2490 = 3490.
    EXPECT_EQ(replay.events.back().timeStamp, 1000u + 10u * 249);
    // A second start reads the list from its beginning again.
    const Replay again = drain(reader);
    EXPECT_EQ(again.events.size(), 400u);
}

TEST_F(ListReaders, ReplayTheWritersListsAtEveryLevelLayoutAndFormat) {
    struct Case {
        listOutputType_t type;
        listOutputOption_t option;
        bool traces;
        double partBytes; // 0: no size limit
    };
    // The size limits are far below the size of 230 events, so the limited cases spread over
    // several parts and test the passage from one to the next.
    const Case cases[] = {
        {LIST_BIN, SINGLEFILE, false, 0},  {LIST_BIN, SINGLEFILE, true, 700},
        {LIST_BIN, NCHFILES, true, 300},   {LIST_CSV, SINGLEFILE, false, 400},
        {LIST_CSV, SINGLEFILE, true, 0},   {LIST_CSV, NCHFILES, true, 250},
        {LIST_ROOT, SINGLEFILE, true, 0},  {LIST_ROOT, NCHFILES, false, 0},
        {LIST_ROOT, NCHFILES, true, 0},
    };
    for (const Case &c : cases) {
        const QString label = QStringLiteral("type %1 option %2 traces %3 parts %4")
                                  .arg(c.type)
                                  .arg(c.option)
                                  .arg(c.traces)
                                  .arg(c.partBytes);
        SCOPED_TRACE(label.toStdString());
        // Lists left from another format or layout could be picked in place of the new ones, so
        // the whole run folder goes before each case.
        QDir(runFolder()).removeRecursively();
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            QDir().mkpath(levelPath(QLatin1String(level)));
        config.savingOptionList = c.option;
        config.acquisitionMode = c.traces;
        config.limitedFileSize = c.partBytes > 0;
        // The setting counts in units of 1048576 bytes, so a limit of 700 bytes is stored as 700 /
        // 1048576.
        config.fileSize = c.partBytes / 1048576.0;
        const std::vector<DPPData> events = mixedEvents(230, c.traces);
        record(c.type, events);
        for (filterLevel_t level : {RAW, UNFILTERED, FILTERED}) {
            auto reader = offlineReader(level);
            const Replay replay = drain(*reader);
            // Replay from a single list must keep the written order; per-channel lists are
            // compared after sorting by time.
            expectSameEvents(replay.events, events, c.option == NCHFILES);
        }
    }
    EXPECT_EQ(errors(), 0);
}

TEST_F(ListReaders, BinaryListsOfManyReadBlocksReplayWhole) {
    // Records of varying length (traces of 0 to 4 samples) cross the
    // reader's block boundaries, in one list and in each channel's list.
    config.acquisitionMode = true;
    // The highest energy is 100 + 19999 = 20099, which still fits the 16-bit field, so no two
    // events share an energy.
    const std::vector<DPPData> events = mixedEvents(20000, true);
    for (listOutputOption_t option : {SINGLEFILE, NCHFILES}) {
        SCOPED_TRACE(option);
        QDir(runFolder()).removeRecursively();
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            QDir().mkpath(levelPath(QLatin1String(level)));
        config.savingOptionList = option;
        record(LIST_BIN, events);
        auto reader = offlineReader();
        expectSameEvents(drain(*reader).events, events, option == NCHFILES);
    }
    EXPECT_EQ(errors(), 0);
}

TEST_F(ListReaders, PerChannelListsAreReadOneRecordPerChannelInTurn) {
    config.savingOptionList = NCHFILES;
    // Channel lists of 3, 1 and 2 events: A1, B1, C1, A2, C2, A3.
    const std::vector<DPPData> events = {event(0, 0, 1), event(0, 0, 2), event(0, 0, 3),
                                         event(0, 1, 11), event(0, 2, 21), event(0, 2, 22)};
    for (listOutputType_t type : {LIST_CSV, LIST_BIN, LIST_ROOT}) {
        QDir(levelPath(QStringLiteral("RAW"))).removeRecursively();
        QDir().mkpath(levelPath(QStringLiteral("RAW")));
        record(type, events);
        auto reader = offlineReader();
        std::vector<uint64_t> order;
        for (const DPPData &e : drain(*reader).events)
            order.push_back(e.timeStamp);
        // Turns decide the order, not time: 11 and 21 come before 2. Channel 1 is used up after
        // the first round and drops out, channel 2 after the second.
        EXPECT_EQ(order, (std::vector<uint64_t>{1, 11, 21, 2, 22, 3})) << type;
    }
}

TEST_F(ListReaders, PartsAreReadInNumberOrderAndNamesMatchIgnoringCase) {
    config.limitedFileSize = true;
    config.fileSize = 18.0 / 1048576.0; // one 18-byte record per part
    std::vector<DPPData> events;
    for (int i = 0; i < 12; ++i)
        events.push_back(event(0, 0, 100u + i));
    record(LIST_BIN, events);
    // The first part has no number, so twelve parts end at _11. Sorted as text, _10 and _11 would
    // come before _2 and the events 110 and 111 would follow 101; ten or fewer parts would not
    // show this.
    ASSERT_TRUE(QFile::exists(levelPath(QStringLiteral("RAW/DataR_run1_11.BIN"))));
    auto reader = offlineReader();
    std::vector<uint64_t> order;
    for (const DPPData &e : drain(*reader).events)
        order.push_back(e.timeStamp);
    std::vector<uint64_t> want;
    for (const DPPData &e : events)
        want.push_back(e.timeStamp);
    EXPECT_EQ(order, want);
}

TEST_F(ListReaders, DetectionPrefersPerChannelListsThenCsv) {
    // Four lists of the same run lie side by side, each with one event whose time stamp names its
    // source. The expected 4 is the per-channel CSV list: layout is decided first, then format.
    config.savingOptionList = SINGLEFILE;
    record(LIST_CSV, {event(0, 0, 1)});
    record(LIST_ROOT, {event(0, 0, 2)});
    config.savingOptionList = NCHFILES;
    record(LIST_BIN, {event(0, 0, 3)});
    record(LIST_CSV, {event(0, 0, 4)});
    auto reader = offlineReader();
    const Replay replay = drain(*reader);
    ASSERT_EQ(replay.events.size(), 1u);
    EXPECT_EQ(replay.events[0].timeStamp, 4u);
}

TEST_F(ListReaders, ConstructionFailures) {
    // Turns a refusal into its message and key; a pair of empty strings means that construction
    // succeeded, which fails the comparisons below.
    const auto failure = [this](filterLevel_t level) -> std::pair<QString, QString> {
        try {
            offlineReader(level);
        } catch (const LocalizedException &e) {
            return {e.getMessage(), e.getLocalizationKey()};
        }
        return {};
    };
    // The level folder holds no list at all.
    EXPECT_EQ(failure(RAW), std::make_pair(QStringLiteral("Error opening list file"),
                                           QStringLiteral("services.handlers."
                                                          "popupoutputhandler.error.list.open")));
    config.savingOptionList = NCHFILES;
    record(LIST_BIN, {event(0, 0, 1), event(0, 1, 2)});
    // Channel 0 alone stays enabled, so the two recorded channel files outnumber the active
    // channels. The files are written before the channels are switched off.
    for (unsigned ch = 1; ch < config.GetNumberOfDPPChannels(); ++ch)
        config.GetChannel(ch)->enabled = false;
    EXPECT_EQ(failure(RAW).first, QStringLiteral("Number of channel list files exceeds the number "
                                                 "of active channels in the setup"));
    config.offlineRunName = QStringLiteral("other");
    QDir(project.path()).rename(QStringLiteral("DAQ"), QStringLiteral("gone"));
    // This refusal carries an empty key, so the message is what identifies it.
    EXPECT_EQ(failure(RAW), std::make_pair(QStringLiteral("Folder doesn't exist"), QString()));
}

TEST_F(ListReaders, DamagedBinaryListsEndTheReadingAfterTheirLastWholeRecord) {
    struct Case {
        const char *name;
        QByteArray bytes;
        std::size_t events;
        const char *error;
    };
    // Header 0xB5D1 (E), records of 18 bytes: board, channel, ts, energy, flags.
    const auto rec = [](uint16_t ts) {
        // The time stamp starts at byte 4 and gets its lowest byte here, so use values below 256;
        // the energy at byte 12 is 7.
        QByteArray r(18, '\0');
        r[4] = static_cast<char>(ts);
        r[12] = 7;
        return r;
    };
    // Header 0xB5D9 adds a probe code byte and a four-byte sample count to each record. The first
    // record has both zero and is whole. The second announces samples that the file does not hold,
    // so it must be dropped without losing the first.
    QByteArray traced = QByteArray("\xD9\xB5", 2) + rec(1) + QByteArray(5, '\0');
    traced.append(rec(2)).append('\x01').append(QByteArray("\xFF\xFF\xFF\x7F", 4)); // 2^31 samples
    const Case cases[] = {
        {"truncated record", QByteArray("\xD1\xB5", 2) + rec(1) + rec(2).left(7), 1,
         "Error reading binary file. Aborting list reading"},
        {"impossible sample count", traced, 1,
         "Error reading binary file. Aborting list reading"},
        {"wrong header", QByteArray("\xD1\xB6", 2) + rec(1), 0,
         "Wrong file format of binary file. Aborting list reading"},
        {"short header", QByteArray("\xD1", 1), 0,
         "Error reading header of binary file. Aborting list reading"},
    };
    for (const Case &c : cases) {
        // The log keeps growing over the cases and two of them share a message, so the count is
        // compared with its value before the case.
        const int before = log.count(QLatin1String(c.error));
        writeFile(QStringLiteral("RAW/DataR_run1.BIN"), c.bytes);
        auto reader = offlineReader();
        const Replay replay = drain(*reader);
        EXPECT_EQ(replay.events.size(), c.events) << c.name;
        // The end of the reading is signalled even after damage, with the number of whole records,
        // which may be 0.
        EXPECT_EQ(replay.tags.back(), EventBufferTag(c.events, true)) << c.name;
        EXPECT_EQ(log.count(QLatin1String(c.error)), before + 1) << c.name;
    }
}

TEST_F(ListReaders, CsvFieldsShortLinesTracesAndVirtualRecords) {
    writeFile(QStringLiteral("UNFILTERED/Data_run1.CSV"),
              "BOARD;CHANNEL;TIMETAG;ENERGY;ENERGYSHORT;FLAGS;PROBE_CODE;SAMPLES\n"
              "1;2;10;300;40;0x8000;2;-12;40000;7\n"
              "0;1;20;301;;010\n"       // an event without trace
              "0;1;30\n"                // short of its fixed fields
              "65535;0;40;5;0;0x0\n"    // the event builder's virtual channel
              "0;9;50;5;0;0x0\n"        // no such channel on board A
              "0;3;60;x;;0x10;1;5\n");  // a field that does not convert reads 0
    auto reader = offlineReader(UNFILTERED);
    const Replay replay = drain(*reader);
    // Lines one, two and six survive. The short line, the virtual board and the unknown channel
    // yield no event.
    ASSERT_EQ(replay.events.size(), 3u);
    const DPPData &a = replay.events[0];
    EXPECT_EQ(a.board, 1);
    EXPECT_EQ(a.channel, 2);
    EXPECT_EQ(a.energy, 300);
    EXPECT_EQ(a.shortEnergy, 40);
    EXPECT_EQ(a.flags, 0x8000u);
    ASSERT_TRUE(a.hasWaveforms);
    EXPECT_EQ(a.analogTraces[0].probe, 2);
    // Samples keep their low 16 bits: 40000 is read as 40000 - 65536 = -25536.
    EXPECT_EQ(a.analogTraces[0].samples,
              (QVector<int16_t>{-12, static_cast<int16_t>(40000 - 65536), 7}));
    const DPPData &b = replay.events[1];
    // Flags follow the C prefixes: 010 is octal and gives 8, as 0x8000 above is hexadecimal.
    EXPECT_EQ(b.flags, 8u);
    EXPECT_EQ(b.shortEnergy, 0);
    EXPECT_FALSE(b.hasWaveforms);
    EXPECT_EQ(replay.events[2].energy, 0);
    // Just the short line is reported; the records of unknown boards and channels are passed over
    // without this message.
    EXPECT_EQ(log.count(QStringLiteral("fields skipped")), 1);
}

TEST_F(ListReaders, RawEnergiesAreRebuiltFromCalibratedOnes) {
    // Coefficients stand in rising order of power: channel 0 is 2 x and channel 1 is 10 + x + x^2
    // / 2. The reader has to invert them to get from the calibrated energy back to the raw one.
    store.channelRecords[0].energyCalibration.coefficients = {0.0, 2.0, 0.0};
    store.channelRecords[1].energyCalibration.coefficients = {10.0, 1.0, 0.5};
    writeFile(QStringLiteral("RAW/DataR_run1.CSV"),
              "BOARD;CHANNEL;TIMETAG;CALIB_ENERGY;FLAGS\n"
              "0;0;1;101;0x0\n"    // 50.5 rounds up to 51
              "0;0;2;-1;0x0\n"     // -0.5 rounds up to 0
              "0;0;3;-3;0x0\n"     // -1.5 rounds to -1: its low 16 bits
              "0;1;4;50;0x0\n"     // 10 + x + x^2 / 2 = 50: x = 8
              "0;1;5;-100;0x0\n"); // no real root
    auto reader = offlineReader();
    const Replay replay = drain(*reader);
    std::vector<int> energies;
    for (const DPPData &e : replay.events)
        energies.push_back(e.energy);
    // Halves round upwards, also below zero, and -1 becomes 65535 in the unsigned 16-bit field.
    // For 50 the quadratic has the roots 8 and -10, and 8 is taken. For -100 the discriminant is
    // negative and the energy is 0.
    EXPECT_EQ(energies, (std::vector<int>{51, 0, 65535, 8, 0}));
    // The calibrated value is taken again from the spectrum's calibration.
    EXPECT_EQ(replay.events[0].calibratedEnergy,
              histo(0, ENERGY).getConvertedValue(replay.events[0].energyRebinned, AXIS_X));
    // The fractional energy is checked as a range: it has to lie within the unit that begins at
    // the raw energy 51.
    EXPECT_GE(replay.events[0].energyValue, 51.0);
    EXPECT_LT(replay.events[0].energyValue, 52.0);
}

TEST_F(ListReaders, EnergiesAreDividedByTheRecordedToPresentBinRatio) {
    // The list was taken with four times the present number of bins, so the ratio is 4. For 803
    // this gives 200.75, cut down to 200.
    config.GetChannel(0)->recordedEnergyBins = 4 * config.GetChannel(0)->energyBins;
    config.GetChannel(1)->energyBins = 0; // no usable ratio: divided by 1
    record(LIST_BIN, {event(1, 0, 1, 803), event(0, 0, 2, 803), event(0, 1, 3, 803)});
    auto reader = offlineReader();
    const Replay replay = drain(*reader);
    ASSERT_EQ(replay.events.size(), 3u);
    EXPECT_EQ(replay.events[0].energyRebinned, 803);
    EXPECT_EQ(replay.events[1].energyRebinned, 200);
    EXPECT_EQ(replay.events[2].energyRebinned, 803);
}

TEST_F(ListReaders, DamagedRootListEndsTheReadingWithAReadError) {
    record(LIST_ROOT, mixedEvents(300, true));
    const QString path = levelPath(QStringLiteral("RAW/DataR_run1.root"));
    // Spoil the bytes in the middle of the file: the baskets, not the keys.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // XOR with a nonzero value changes each byte it touches while the file keeps its length. In a
    // file of 10000 bytes this spoils bytes 2000 to 4999.
    for (int i = bytes.size() / 5; i < bytes.size() / 2; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    // Reading left the position at the end of the file, so without the seek the spoiled copy would
    // be appended after the intact one.
    file.seek(0);
    file.write(bytes);
    file.close();
    // Where the damage lands depends on the file's layout, so both outcomes count as passed: a
    // reading cut short with one logged error and a last tag, or a refusal at construction.
    try {
        auto reader = offlineReader();
        const Replay replay = drain(*reader);
        EXPECT_LT(replay.events.size(), 300u);
        EXPECT_TRUE(replay.tags.back().second);
        EXPECT_EQ(log.count(QStringLiteral("Error reading ROOT list entry")), 1);
    } catch (const LocalizedException &e) {
        // The damage reached the tree's own record: refused at construction.
        EXPECT_EQ(e.getMessage(), QStringLiteral("Error opening list file"));
    }
}
