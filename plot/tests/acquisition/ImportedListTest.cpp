/*
 * Checks how a list file chosen for import is probed: each test writes or names a file, has a
 * reader built for it, and compares the summary that comes back or the localization key of the
 * refusal. The path travels through the shared config, so it has to be set before a probe starts.
 * A successful probe leaves its reader in the fixture, and some tests then drain that same object
 * to show that probing does not use up the list. The inputs are CSV text, hand-built binary
 * records and ROOT files, some of them deliberately broken.
 */
#include "ReplayFixture.h"

#include "acquisition/ImportedListReaderThread.h"
#include "common/LocalizedException.h"
#include "root/file/RootTreeWriter.h"

#include <QtEndian>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The keys tell how far the reading got: the file did not open, its beginning does not describe a
// list, or a record could not be read whole. Tests compare keys, so a reworded message does not
// break them.
const QString kOpen = QStringLiteral("services.handlers.popupoutputhandler.error.list.open");
const QString kHeader = QStringLiteral("services.handlers.popupoutputhandler.error.list.header");
const QString kRead = QStringLiteral("services.handlers.popupoutputhandler.error.list.read");

class ImportedList : public ReplayFixture {
protected:
    QString importFile(const QString &name, const QByteArray &bytes) {
        config.importFilePath = writeText(project.filePath(name), bytes);
        return config.importFilePath;
    }

    // Opens and probes importFilePath; the refusal's key, empty when none.
    QString probe(ImportedListInfo &info) {
        // Construction and probing share one try block because either may refuse the file. The new
        // reader is built before the old one is released, so after a throwing constructor the
        // member still holds the previous file's reader; the handler has to clear it. Other
        // exception types pass through to the test.
        try {
            reader = std::make_unique<ImportedListReaderThread>(nullptr, buffer);
            reader->GetInfoFromFile(info);
        } catch (const LocalizedException &e) {
            reader.reset();
            return e.getLocalizationKey();
        }
        return QString();
    }
    QString probe() {
        ImportedListInfo info;
        return probe(info);
    }

    // A binary record of board b, channel c with energy e and samples.
    static QByteArray binRecord(uint16_t b, uint16_t c, uint16_t e,
                                const std::vector<int16_t> &samples) {
        // The fixed part takes 23 bytes: board at 0, channel at 2, an eight-byte time stamp from
        // 4, energy at 12, four bytes of flags from 14, the probe code at 18 and the 32-bit sample
        // count at 19. Time stamp and flags stay zero. With three samples a record is 23 + 3 * 2 =
        // 29 bytes long.
        QByteArray r(16 + 2 + 5, '\0');
        qToLittleEndian<uint16_t>(b, r.data());
        qToLittleEndian<uint16_t>(c, r.data() + 2);
        qToLittleEndian<uint16_t>(e, r.data() + 12);
        r[18] = 1;
        qToLittleEndian<uint32_t>(static_cast<uint32_t>(samples.size()), r.data() + 19);
        for (int16_t s : samples) {
            char bytes[2];
            qToLittleEndian<int16_t>(s, bytes);
            r.append(bytes, 2);
        }
        return r;
    }

    std::unique_ptr<ImportedListReaderThread> reader;
};

} // namespace

// The extension decides the parser, not the content: CSV text that passes as list.csv is refused
// as list.txt. Letter case does not matter, as list.BIN shows.
TEST_F(ImportedList, TypeByExtensionAndTheThreeRefusals) {
    struct Case {
        const char *name;
        QByteArray bytes;
        QString key;
    };
    // Read as a little-endian word this is 0xB5D9. In the cases below, chopped and replace act on
    // the record before the header is joined to it, so offset 19 is the record's own sample count.
    // There huge.bin claims 0x0FFFFFFF, or 268435455, samples and supplies none, while cut.bin
    // lacks half of its third sample.
    const QByteArray header("\xD9\xB5", 2);
    const Case cases[] = {
        {"list.BIN", header + binRecord(0, 0, 5, {1}), QString()},
        {"list.csv", "BOARD;CHANNEL;TIMETAG;FLAGS\n0;0;1;0x0\n", QString()},
        {"list.txt", "BOARD;CHANNEL;TIMETAG;FLAGS\n", kHeader}, // read as ROOT
        {"list.dat", QByteArray(), kHeader},
        {"nolist.csv", "TIME;ENERGY\n1;2\n", kHeader},
        {"wrong.bin", QByteArray("\xD9\xB6", 2), kHeader},
        {"short.bin", QByteArray("\xD9", 1), kRead},
        {"cut.bin", header + binRecord(0, 0, 5, {1, 2, 3}).chopped(1), kRead},
        {"huge.bin", header + binRecord(0, 0, 5, {}).replace(19, 4, "\xFF\xFF\xFF\x0F", 4), kRead},
    };
    for (const Case &c : cases) {
        importFile(QLatin1String(c.name), c.bytes);
        EXPECT_EQ(probe(), c.key) << c.name;
    }
    // One name per parser, so that a missing file gives the same key whichever parser is picked.
    for (const char *missing : {"missing.csv", "missing.BIN", "missing.root"}) {
        config.importFilePath = project.filePath(QLatin1String(missing));
        EXPECT_EQ(probe(), kOpen) << missing;
    }
}

// A FIFO or a folder is no list: refused at once with the open failure.
TEST_F(ImportedList, OnlyARegularFileOpens) {
    // Both names end in a list extension, so the refusal has to come from the kind of file and not
    // from its name.
    const QString fifo = project.filePath(QStringLiteral("fifo.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Held open for writing, so that an open that wrongly waited returns.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(QDir(project.path()).mkpath(QStringLiteral("folder.root")));
    for (const QString &path : {fifo, project.filePath(QStringLiteral("folder.root"))}) {
        config.importFilePath = path;
        EXPECT_EQ(probe(), kOpen) << path.toStdString();
    }
    ::close(writer);
}

// Records no board can have (a virtual channel's board 65535, a channel past a
// board's 64) are passed over: the probe keeps nothing for them.
TEST_F(ImportedList, RecordsOfNoBoardAreNotCounted) {
    importFile(QStringLiteral("virtual.csv"), "BOARD;CHANNEL;TIMETAG;FLAGS\n0;1;1;0x0\n65535;0;2;0x0\n"
                                              "3;65535;3;0x0\n19;63;4;0x0\n");
    ImportedListInfo info;
    ASSERT_EQ(probe(info), QString());
    // Counts are the highest accepted index plus one: board 19 gives 20, and its channel 63, the
    // last one accepted, gives 64. Board 3 keeps a slot but its sole record is passed over, hence
    // 0.
    EXPECT_EQ(info.boards, 20u);
    EXPECT_EQ(info.channels.value(0), 2u);
    EXPECT_EQ(info.channels.value(3), 0u);
    EXPECT_EQ(info.channels.value(19), 64u);
}

TEST_F(ImportedList, ProbeOfABinaryListWithEnergiesAndSamples) {
    // 0xB5D9: energy and samples, no calibrated or short-gate energy.
    importFile(QStringLiteral("run.bin"),
               QByteArray("\xD9\xB5", 2) + binRecord(0, 1, 1000, {}) +
                   binRecord(0, 0, 70, {3, -2, 16383}) + binRecord(2, 3, 65535, {0, 0}) +
                   binRecord(0, 1, 4, {16384}));
    ImportedListInfo info;
    ASSERT_EQ(probe(info), QString());
    EXPECT_EQ(info.boards, 3u);
    // Indexed by board number, so board 1 has an entry although no record names it.
    EXPECT_EQ(info.channels, (QVector<unsigned>{2, 0, 4}));
    EXPECT_TRUE(info.waveforms);
    EXPECT_FALSE(info.shortEnergy);
    EXPECT_EQ(info.traceLengths, (QVector<unsigned>{3, 0, 2}));
    EXPECT_EQ(info.signedTraces, (QVector<bool>{true, false, false}));
    // Widths follow the largest value of a board. On board 0 the sample 16384 is 2^14 and takes 15
    // bits, the negative sample adding none, and energy 1000 lies below 1024 and takes 10. The
    // floor is 1, for the silent board 1 as well as for board 2's zero samples.
    EXPECT_EQ(info.sampleBits, (QVector<unsigned>{15, 1, 1}));
    EXPECT_EQ(info.energyBits, (QVector<unsigned>{10, 1, 16}));
    // One calibration per channel slot, including channels without records: 2 + 0 + 4.
    EXPECT_EQ(info.calibrations.size(), 6);

    // The probe leaves the file at its start: the replay reads every record.
    const Replay first = drain(*reader);
    ASSERT_EQ(first.events.size(), 3u); // board 2 is not in the configuration
    EXPECT_EQ(first.events[1].analogTraces[0].samples, (QVector<int16_t>{3, -2, 16383}));
    EXPECT_EQ(drain(*reader).events.size(), 3u);
}

TEST_F(ImportedList, CalibrationsComeFromEachChannelsFirstThreeCalibratedRecords) {
    // Boards 0 and 1 interleaved: board 1 appears before board 0 has shown
    // its second channel, yet each calibration stays with its channel.
    importFile(QStringLiteral("cal.CSV"), "BOARD;CHANNEL;TIMETAG;ENERGY;CALIB_ENERGY;FLAGS\n"
                                         "0;0;1;100;10;0x0\n"
                                         "1;0;2;10;5;0x0\n"
                                         "0;0;3;200;20;0x0\n"
                                         "1;0;4;20;6;0x0\n"
                                         "0;1;5;50;1;0x0\n"
                                         "0;0;6;300;30;0x0\n"
                                         "1;0;7;40;8;0x0\n"
                                         "0;0;8;400;99;0x0\n" // after the third: kept
                                         "0;1;9;50;2;0x0\n"   // shared energy: default kept
                                         "0;1;10;60;3;0x0\n");
    ImportedListInfo info;
    ASSERT_EQ(probe(info), QString());
    // The entries lie flat, board after board: 0 and 1 are board 0's channels, 2 is board 1's
    // channel 0. Three points settle three coefficients, so (100, 10), (200, 20), (300, 30) give
    // 0.1 x and the outlier (400, 99) would show if it were used. Channel 1 has two different
    // values at raw energy 50, which no curve can pass through.
    ASSERT_EQ(info.calibrations.size(), 3);
    const auto near = [](const CalibrationCoefficient &c, double c0, double c1, double c2) {
        return std::abs(c.coefficients[0] - c0) < 1e-9 && std::abs(c.coefficients[1] - c1) < 1e-9 &&
               std::abs(c.coefficients[2] - c2) < 1e-9 && c.unit == QStringLiteral("keV");
    };
    EXPECT_TRUE(near(info.calibrations[0], 0, 0.1, 0));
    EXPECT_EQ(info.calibrations[1], CalibrationCoefficient());
    // Through (10, 5), (20, 6), (40, 8): 4 + 0.1 x.
    EXPECT_TRUE(near(info.calibrations[2], 4, 0.1, 0));

    importFile(QStringLiteral("nocal.csv"), "BOARD;CHANNEL;TIMETAG;ENERGY;FLAGS\n0;0;1;1;0x0\n"
                                           "0;0;2;2;0x0\n0;0;3;3;0x0\n");
    // The info of the first probe is passed in again, so a match with one default entry also shows
    // that the three earlier calibrations are gone.
    ASSERT_EQ(probe(info), QString());
    EXPECT_EQ(info.calibrations, QVector<CalibrationCoefficient>{CalibrationCoefficient()});
}

TEST_F(ImportedList, ProbeOfOurOwnRootTree) {
    config.acquisitionMode = true;
    config.saveRaw = true;
    config.setEnergyListSaving(BOTH);
    {
        // The inner scope ends the writer's life before a reader opens its file.
        auto tree = treeWriter();
        tree->Fill(RAW, event(1, 2, 10, 500, 3));
        tree->Fill(RAW, event(0, 5, 20, 900, 0));
        tree->Write();
    }
    config.importFilePath = levelPath(QStringLiteral("RAW/DataR_run1.root"));
    ImportedListInfo info;
    ASSERT_EQ(probe(info), QString());
    EXPECT_EQ(info.boards, 2u);
    // Channel 5 of board 0 gives 6 and channel 2 of board 1 gives 3; the order of writing, board 1
    // first, has no influence.
    EXPECT_EQ(info.channels, (QVector<unsigned>{6, 3}));
    EXPECT_TRUE(info.waveforms);
    EXPECT_TRUE(info.shortEnergy);
    EXPECT_EQ(info.traceLengths, (QVector<unsigned>{0, 3}));
    EXPECT_EQ(info.signedTraces, (QVector<bool>{false, true}));
    EXPECT_EQ(drain(*reader).events.size(), 2u);
}

TEST_F(ImportedList, RootFilesRootItselfWroteAreRefusedAsNoList) {
    // The reference files are optional: without their folder the test is skipped, not failed.
    if (!std::filesystem::is_directory(VELK_ROOT_TESTDATA))
        GTEST_SKIP() << "no reference files beside the project";
    for (const char *name :
         {"uproot-histograms.root", "uproot-simple.root", "uproot-sample-6.20.04-zlib.root",
          "uproot-sample-6.20.04-uncompressed.root", "uproot-foriter.root",
          "uproot-issue-240.root"}) {
        config.importFilePath = QStringLiteral(VELK_ROOT_TESTDATA "/") + QLatin1String(name);
        EXPECT_EQ(probe(), kHeader) << name;
    }
}

TEST_F(ImportedList, ABranchOfAnotherTypeIsTakenAsMissing) {
    // "Energy" written as a trace array: it cannot be read as an energy,
    // so it is not bound and the energy does not count as present.
    uint16_t board = 0, channel = 1;
    uint64_t timeStamp = 5;
    double calibrated = 12.5;
    std::vector<int16_t> notAnEnergy = {1, 2};
    using rootfile::RootLeafType;
    const std::string file = project.filePath(QStringLiteral("odd.root")).toStdString();
    // The writer is handed the addresses of the locals above. They are declared before it and so
    // outlive it.
    std::unique_ptr<rootfile::RootTreeWriter> tree;
    ASSERT_TRUE(rootfile::RootTreeWriter::create(
        file, "Data", "list",
        {{"Board", RootLeafType::UInt16, &board},
         {"Channel", RootLeafType::UInt16, &channel},
         {"Timestamp", RootLeafType::UInt64, &timeStamp},
         {"Energy", RootLeafType::ShortArray, &notAnEnergy},
         {"CalibEnergy", RootLeafType::Double, &calibrated}},
        {}, tree));
    for (int i = 0; i < 3; ++i)
        tree->fill();
    ASSERT_TRUE(tree->write());
    config.importFilePath = QString::fromStdString(file);
    ImportedListInfo info;
    ASSERT_EQ(probe(info), QString());
    EXPECT_EQ(log.count(QStringLiteral("List branch Energy cannot be read")), 1);
    // The remaining branches still count: channel 1 gives 2 channels, while the energy width stays
    // at its floor of 1.
    EXPECT_EQ(info.channels, QVector<unsigned>{2});
    EXPECT_EQ(info.energyBits, QVector<unsigned>{1});
    // Without a raw energy no calibration is fitted.
    EXPECT_EQ(info.calibrations, QVector<CalibrationCoefficient>(2));
}
