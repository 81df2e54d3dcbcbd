// The list roads of the main window with its real data intake: a recorded
// run replayed from its own lists, an imported list probed, loaded and
// replayed. The replay's lists are compared with the recorded ones.
#include "PlotWindowFixture.h"

#include "analysis/DataProcess.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "output/COutput.h"
#include "output/CTTree.h"
#include "root/CTHisto.h"
#include "root/file/RootTreeReader.h"
#include "widgets/DataSourceWidget.h"

#include <QFile>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtEndian>

#include <cstring>

namespace {

// Helpers shared by the list tests below. A test loads the project, lays out a run folder with
// makeRun, fills it with recordRun, drives the window with replay and compares folders through
// listFiles. The helpers that assert return void because a fatal ASSERT_* needs a void function.
class ListReplayRoad : public PlotWindowFixture {
protected:
    // Resolves against the test's temporary folder; an empty argument gives that folder itself,
    // which is how the mkpath calls use it.
    QString path(const QString &relative) const {
        return QDir(QString::fromStdString(dir.path())).filePath(relative);
    }
    // An unreadable file gives a marker instead of an empty array, so in a comparison it differs
    // from a list that exists but is empty.
    static QByteArray bytesOf(const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // A run folder under DAQ with the project's settings but list format.
    void makeRun(const QString &run, const char *format) {
        QDir(path(QString())).mkpath(QStringLiteral("DAQ/%1/RAW").arg(run));
        QByteArray settings = bytesOf(path(QStringLiteral(".merovix/settings.xml")));
        // The replacement needs the project's settings to hold BIN exactly in this form; otherwise
        // the text stays as it was. For a BIN run it changes nothing.
        settings.replace("<fileFormatList>BIN</fileFormatList>",
                         QByteArray("<fileFormatList>") + format + "</fileFormatList>");
        QFile out(path(QStringLiteral("DAQ/%1/settings.xml").arg(run)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(settings);
    }

    // The events of a simulated run on both boards of the project, written
    // as its RAW lists in the configured format: what a live run records.
    void recordRun(const QString &run, listOutputType_t type) {
        // The format is set on the shared configuration and stays there after the call. After run1
        // in BIN and run2 in CSV it is CSV, so a replay of run1 depends on the settings.xml from
        // makeRun to get BIN back.
        Configuration &config = *Configuration::i();
        config.fileFormatList = type;
        const QString folder = path(QStringLiteral("DAQ/") + run);
        // One of the two writers is created: the tree for LIST_ROOT, the plain list otherwise.
        // Both pointers are local, so the writer is destroyed on return, before a test goes on to
        // replay the run.
        std::unique_ptr<COutput> list;
        std::unique_ptr<CTTree> tree;
        if (type == LIST_ROOT)
            tree = std::make_unique<CTTree>(folder, run, type);
        else
            list = std::make_unique<COutput>(folder, run, type,
                                             static_cast<int>(config.GetTotalNumberOfChannels()));
        for (int i = 0; i < 350; ++i) {
            // Board alternates and the channel moves on after both boards had an event, so the
            // pattern repeats every 8 events: i = 0 is board 0 channel 0, i = 1 board 1 channel 0,
            // i = 7 board 1 channel 3. With 350 events, each of the 8 channels gets 43 or 44.
            const int board = i % 2;
            const int channel = (i / 2) % 4;
            // Every fifth event without trace, the others with 1 to 3 samples.
            QVector<Waveforms> analog;
            if (i % 5 != 0) {
                // Trace lengths vary with i % 3 so that records of different size follow one
                // another: i = 1 asks for 2 samples (-150, -50), i = 2 for 3 (-150, -50, 50).
                // Negative values test that the sign survives the round trip.
                Waveforms trace(2, 1 + i % 3);
                for (int k = 0; k < trace.samples.size(); ++k)
                    trace.samples[k] = static_cast<int16_t>(100 * k - 150);
                analog.append(trace);
            }
            DPPData e(static_cast<uint16_t>(board), static_cast<uint16_t>(channel),
                      5000u + 1000u * i, static_cast<uint16_t>(200 + 7 * i),
                      static_cast<uint16_t>(50 + i), 0, 1, std::move(analog));
            // Histograms are indexed across boards, with board 1 starting at 8: its channel 3 is
            // index 11. The calibrated energy comes from that channel's own energy axis, so the
            // recorded value follows the same calibration the project has loaded.
            const unsigned ch = static_cast<unsigned>(board == 0 ? channel : 8 + channel);
            e.calibratedEnergy =
                DataProcess::i()->GetHisto(ch, ENERGY)->getConvertedValue(e.energyRebinned, AXIS_X);
            if (tree)
                tree->Fill(RAW, e);
            else
                list->Fill(RAW, e);
        }
        // The tree is written explicitly once the last event is in; the plain list has no such
        // step here.
        if (tree)
            tree->Write();
    }

    // The recorded run chosen in the data source dock (offline, lists, the
    // run's RAW level), then replayed.
    void replay(const QString &run) {
        // Goes through the dock as a user would: offline first, then lists, then a wait for the
        // state to follow before the tree is refreshed and searched.
        DataSourceWidget *source = window->getDataSourceWidget();
        source->setEnablements(); // the lists are there now
        source->offlineButton()->setChecked(true);
        source->listsButton()->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return window->statusText().startsWith("Offline - list: "); }));
        source->updateOfflineTreeWidget();
        // "RAW" occurs under more than one run, so the match is chosen by its parent's text.
        // Top-level items have no parent and are skipped; with no match the pointer stays null and
        // the next assertion ends the helper.
        QTreeWidgetItem *level = nullptr;
        for (QTreeWidgetItem *item : source->offlineTree()->findItems(
                 QStringLiteral("RAW"), Qt::MatchExactly | Qt::MatchRecursive))
            if (item->parent() != nullptr && item->parent()->text(0) == run)
                level = item;
        ASSERT_NE(level, nullptr);
        // The signal is emitted directly, which runs the connected slots without a real mouse
        // event on a visible item.
        emit source->offlineTree()->itemDoubleClicked(level, 0);
        ASSERT_TRUE(waitUntil([&] { return sent().contains("SETOFFLINERUN:" + run); }));
        send("COMMIT_COMPLETE");
        ASSERT_TRUE(reaches("Offline - list: run loaded"))
            << window->statusText().toStdString() << "\n" << sent().join('\n').toStdString();
        // Position in the log before this replay starts. A test may replay several runs, and
        // without the cut the END_ANALYSIS of an earlier one would end the wait at once.
        const qsizetype before = sent().size();
        emit window->goWaitAcquisition();
        send("START_ACQUISITION");
        ASSERT_TRUE(waitUntil([&] { return sent().mid(before).contains("END_ANALYSIS"); }, 20000));
        ASSERT_TRUE(reaches("Offline - list: run loaded")) << window->statusText().toStdString();
        const QStringList after = sent().mid(before);
        // indexOf gives -1 for a line that was not sent, and -1 also passes the less-than. The
        // count of exactly one is what proves that END_OF_RUN came, and came once.
        EXPECT_LT(after.indexOf("END_OF_RUN"), after.indexOf("END_ANALYSIS"));
        EXPECT_EQ(after.count("END_OF_RUN"), 1);
    }

    // Must run before recordRun, which takes the channel count and the histograms from the loaded
    // configuration. The import tests send the project line themselves, because there it has to
    // follow IMPORT_LIST.
    void loadProject() {
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
            QDir(path(QString())).mkpath(QLatin1String(level));
        send(projectLine().toStdString());
        ASSERT_TRUE(reaches("Configuration loaded"));
    }

    // The list files of a level folder (the spectra saved beside them aside)
    // by their names without the run.
    static QMap<QString, QString> listFiles(const QString &folder, const QString &run) {
        // With the run name replaced, a file of run1 and its replayed counterpart of run_007 get
        // the same key. The map keeps its keys sorted, so two folders can be compared by joining
        // them.
        QMap<QString, QString> files;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("Data*")}, QDir::Files))
            files[QString(name).replace(run, QStringLiteral("RUN"))] = QDir(folder).filePath(name);
        return files;
    }
};

} // namespace

// Byte-for-byte round trip in two formats: what recordRun wrote under DAQ must equal what the
// replay writes to the project's RAW folder.
TEST_F(ListReplayRoad, ARecordedRunReplaysIntoTheListsItWasRecordedIn) {
    buildWithDataIntake();
    ASSERT_TRUE(reaches("Idle"));
    loadProject();
    makeRun(QStringLiteral("run1"), "BIN");
    makeRun(QStringLiteral("run2"), "CSV");
    recordRun(QStringLiteral("run1"), LIST_BIN);
    recordRun(QStringLiteral("run2"), LIST_CSV);
    for (const char *run : {"run1", "run2"}) {
        SCOPED_TRACE(run);
        // RAW is emptied before each replay, or the BIN files of run1 would still be there when
        // the folder is compared with run2's.
        QDir(path(QStringLiteral("RAW"))).removeRecursively();
        QDir(path(QString())).mkpath(QStringLiteral("RAW"));
        replay(QLatin1String(run));
        const auto recorded = listFiles(path(QStringLiteral("DAQ/%1/RAW").arg(QLatin1String(run))),
                                        QLatin1String(run));
        const auto replayed = listFiles(path(QStringLiteral("RAW")), QStringLiteral("run_007"));
        ASSERT_EQ(recorded.keys().join(' ').toStdString(), replayed.keys().join(' ').toStdString());
        // Two boards with four channels give at least 8 files. The bound also keeps two empty
        // folders from passing as equal.
        ASSERT_GE(recorded.size(), 8);
        for (const QString &key : recorded.keys())
            EXPECT_EQ(bytesOf(recorded[key]), bytesOf(replayed[key])) << key.toStdString();
    }
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

// The real check is inside replay: END_OF_RUN once and before END_ANALYSIS, even though the
// consumer is gone about 300 ms before the reader.
TEST_F(ListReplayRoad, TheReplayEndsAfterItsReaderEvenWhenTheConsumerEndsFirst) {
    build(); // the fake intake: a consumer that ends long before its reader
    intake->listReaderLifetimeMs = 300;
    intake->listProcessorLifetimeMs = 0;
    ASSERT_TRUE(reaches("Idle"));
    loadProject();
    makeRun(QStringLiteral("run1"), "BIN");
    recordRun(QStringLiteral("run1"), LIST_BIN); // for the dock to offer
    replay(QStringLiteral("run1"));
}

// Compares decoded entries instead of file bytes: each tree is read back into rows of numbers, and
// the rows must match in content and order.
TEST_F(ListReplayRoad, ARecordedRootRunReplaysItsTreeFields) {
    buildWithDataIntake();
    ASSERT_TRUE(reaches("Idle"));
    loadProject();
    makeRun(QStringLiteral("run1"), "ROOT");
    recordRun(QStringLiteral("run1"), LIST_ROOT);
    replay(QStringLiteral("run1"));
    const auto recorded = listFiles(path(QStringLiteral("DAQ/run1/RAW")), QStringLiteral("run1"));
    const auto replayed = listFiles(path(QStringLiteral("RAW")), QStringLiteral("run_007"));
    ASSERT_EQ(recorded.keys().join(' ').toStdString(), replayed.keys().join(' ').toStdString());
    ASSERT_GE(recorded.size(), 8);
    struct Entry {
        uint16_t board = 0, channel = 0, energy = 0, shortEnergy = 0;
        uint64_t timeStamp = 0;
        double calibrated = 0;
        uint32_t flags = 0;
        int32_t probe = 0;
        std::vector<int16_t> samples;
    };
    // Reads one file's tree into rows. The lambda returns a value, so it checks with EXPECT_TRUE;
    // ASSERT_* would not compile here.
    const auto entries = [](const QString &file) {
        std::vector<std::vector<double>> rows;
        rootfile::RootChain chain("Data_R");
        EXPECT_TRUE(chain.add(file.toStdString()));
        Entry e;
        using T = rootfile::RootValueType;
        // The branches are bound to the fields of one Entry, which loadEntry overwrites. Values
        // must therefore be copied into a row before the next entry is loaded.
        chain.bind("Board", T::UInt16, &e.board);
        chain.bind("Channel", T::UInt16, &e.channel);
        chain.bind("Timestamp", T::UInt64, &e.timeStamp);
        chain.bind("Energy", T::UInt16, &e.energy);
        chain.bind("CalibEnergy", T::Double, &e.calibrated);
        chain.bind("EnergyShort", T::UInt16, &e.shortEnergy);
        chain.bind("Flags", T::UInt32, &e.flags);
        chain.bind("Probe", T::Int32, &e.probe);
        chain.bind("Samples", T::ShortArray, &e.samples);
        for (int64_t i = 0; i < chain.entries(); ++i) {
            EXPECT_TRUE(chain.loadEntry(i));
            // Eight scalars, then the samples, so an event with 3 samples makes a row of 11 and
            // one without trace a row of 8; a lost sample shows up as a different length. Integers
            // up to 2^53 convert to double exactly.
            std::vector<double> row = {double(e.board), double(e.channel), double(e.timeStamp),
                                       double(e.energy), e.calibrated, double(e.shortEnergy),
                                       double(e.flags), double(e.probe)};
            row.insert(row.end(), e.samples.begin(), e.samples.end());
            rows.push_back(row);
        }
        return rows;
    };
    // Counts the recorded rows across the files, since trees that were empty on both sides would
    // compare equal.
    std::size_t total = 0;
    for (const QString &key : recorded.keys()) {
        const auto want = entries(recorded[key]);
        total += want.size();
        EXPECT_EQ(entries(replayed[key]), want) << key.toStdString();
    }
    // The writers keep the events of the enabled channels of active boards.
    EXPECT_GT(total, 100u);
}

namespace {

// A binary list of board 0, channels 0 and 1, with raw and calibrated
// energies (header 0xB5D3): channel 0 calibrated 0.1 keV per channel,
// channel 1 at 2 + 0.5 x.
QByteArray importedBinList(int events = 240) {
    // The length is given explicitly, and the two bytes are the header in little-endian order.
    QByteArray bytes("\xD3\xB5", 2);
    for (int i = 0; i < events; ++i) {
        const auto channel = static_cast<uint16_t>(i % 2);
        // Channels alternate and share an energy per pair: events 0 and 1 have 100, calibrated to
        // 10 and 52; events 238 and 239 have 12000. In long lists the cast wraps at 65536, so
        // event 1310 gets 65600 - 65536 = 64. The calibrated value is computed after the wrap and
        // stays on the channel's line.
        const auto energy = static_cast<uint16_t>(100 * (1 + i / 2));
        const double calibrated = channel == 0 ? 0.1 * energy : 2 + 0.5 * energy;
        // A record is 26 bytes: board at 0, channel at 2, time at 4, energy at 12, calibrated
        // energy at 14. The board and the last four bytes keep the zeros of the fill.
        QByteArray r(26, '\0');
        qToLittleEndian<uint16_t>(channel, r.data() + 2);
        qToLittleEndian<uint64_t>(1000u * (i + 1), r.data() + 4);
        qToLittleEndian<uint16_t>(energy, r.data() + 12);
        std::memcpy(r.data() + 14, &calibrated, 8);
        bytes += r;
    }
    return bytes;
}

} // namespace

// Adds the import step to the replay helpers. The order is import, project line, COMMIT_COMPLETE,
// and then one or more replays.
class ImportRoad : public ListReplayRoad {
protected:
    // "IMPORT_LIST:" with the foreign list, until its probe's line is out.
    void importForeignList(int events = 240) {
        const QString file = path(QStringLiteral("foreign.bin"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(importedBinList(events));
        // Closed before the command goes out, so that buffered bytes are on disk when the file is
        // probed.
        out.close();
        send("IMPORT_LIST:" + file.toStdString());
        ASSERT_TRUE(waitUntil([&] { return !sent().filter("IMPORTED_LIST_INFO:").isEmpty(); }));
    }
};

// Follows one import from probe to two replays; the second must give the same lists as the first,
// which shows that a replay leaves the loaded import reusable.
TEST_F(ImportRoad, AnImportedListIsProbedLoadedCalibratedAndReplayedTwice) {
    buildWithDataIntake();
    ASSERT_TRUE(reaches("Idle"));
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
        QDir(path(QString())).mkpath(QLatin1String(level));
    importForeignList();
    EXPECT_EQ(window->statusText(), QStringLiteral("Import list"));
    EXPECT_EQ(sent().filter("IMPORTED_LIST_INFO:").first().toStdString(),
              "IMPORTED_LIST_INFO:1:2:FALSE:FALSE:FALSE:1:14"); // energies up to 12000
    send(projectLine().toStdString());
    ASSERT_TRUE(waitUntil([&] { return sent().contains("IMPORTED_LIST:TRUE"); }));
    send("COMMIT_COMPLETE");
    ASSERT_TRUE(reaches("Import list: loaded"));
    const QStringList calibration = sent().filter("SW_PARAMETER_CH_ENERGY_CALIBRATION_");
    // Eight lines fit four (P0, P1, P2, UDM) for each of two channels. The expected values follow
    // from the data: channel 0 goes from 10 to 20 keV between 100 and 200, a slope of 0.1; channel
    // 1 goes from 52 to 102, slope 0.5 and offset 52 - 50 = 2.
    ASSERT_EQ(calibration.size(), 8) << sent().join('\n').toStdString();
    EXPECT_TRUE(calibration.contains("SET:1201-0-0:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:0.1"))
        << calibration.join('\n').toStdString();
    EXPECT_TRUE(calibration.contains("SET:1201-0-0:1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:2"))
        << calibration.join('\n').toStdString();

    QMap<QString, QByteArray> firstLists;
    for (int replay = 0; replay < 2; ++replay) {
        SCOPED_TRACE(replay);
        QDir(path(QStringLiteral("RAW"))).removeRecursively();
        QDir(path(QString())).mkpath(QStringLiteral("RAW"));
        const qsizetype before = sent().size();
        emit window->goWaitAcquisition();
        send("START_ACQUISITION");
        ASSERT_TRUE(waitUntil([&] { return sent().mid(before).contains("END_ANALYSIS"); }, 20000));
        ASSERT_TRUE(reaches("Import list: loaded"));
        const QStringList after = sent().mid(before);
        EXPECT_LT(after.indexOf("END_OF_RUN"), after.indexOf("END_ANALYSIS"));
        QMap<QString, QByteArray> lists;
        const QDir raw(path(QStringLiteral("RAW")));
        // The key is the file name up to the '@', and the value is the file's whole content, so
        // comparing the maps compares names and bytes together.
        for (const QString &name : raw.entryList({QStringLiteral("Data*")}, QDir::Files))
            lists[name.left(name.indexOf(QLatin1Char('@')))] = bytesOf(raw.filePath(name));
        ASSERT_FALSE(lists.isEmpty());
        if (replay == 0)
            firstLists = lists;
        else
            EXPECT_EQ(lists, firstLists);
    }
    send("QUIT");
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

// Two failures at different stages: a file that cannot be opened is refused before a probe line is
// sent, while a good list fails later, when the project is loaded.
TEST_F(ImportRoad, ARefusedImportOrAFailedLoadReportsFalse) {
    buildWithDataIntake();
    ASSERT_TRUE(reaches("Idle"));
    send("IMPORT_LIST:" + path(QStringLiteral("missing.csv")).toStdString());
    ASSERT_TRUE(reaches("Import list: ERROR"));
    EXPECT_TRUE(sent().contains("IMPORTED_LIST:FALSE"));
    EXPECT_FALSE(sent().filter("POPUP:").filter("error.list.open").isEmpty());
    EXPECT_TRUE(sent().filter("IMPORTED_LIST_INFO").isEmpty());

    send("SET:::PROJECTFOLDER:NULL");
    ASSERT_TRUE(reaches("Idle"));
    importForeignList();
    // A project without settings: the load fails and the autosave is skipped.
    QFile::remove(path(QStringLiteral(".merovix/settings.xml")));
    // The first half has already put IMPORTED_LIST:FALSE in the log, so the check must look at the
    // lines from here on.
    const qsizetype before = sent().size();
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Configuration failed"));
    EXPECT_TRUE(sent().mid(before).contains("IMPORTED_LIST:FALSE"));
    EXPECT_FALSE(sent().mid(before).contains("IMPORTED_LIST:TRUE"));
}

// The list is long (400000 events, 10400002 bytes with the header) so that Stop arrives while the
// reader is still at work. "Processing" is awaited first, so that Stop meets a running replay.
TEST_F(ImportRoad, StopEndsAReplayOfAnImportedListEarly) {
    buildWithDataIntake();
    ASSERT_TRUE(reaches("Idle"));
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
        QDir(path(QString())).mkpath(QLatin1String(level));
    importForeignList(400000);
    send(projectLine().toStdString());
    ASSERT_TRUE(waitUntil([&] { return sent().contains("IMPORTED_LIST:TRUE"); }, 10000));
    send("COMMIT_COMPLETE");
    ASSERT_TRUE(reaches("Import list: loaded"));
    emit window->goWaitAcquisition();
    send("START_ACQUISITION");
    ASSERT_TRUE(reaches("Processing"));
    window->getAcqStopAct()->trigger(); // the list modes' Stop stops the reader
    ASSERT_TRUE(waitUntil([&] { return sent().contains("END_ANALYSIS"); }, 20000));
    ASSERT_TRUE(reaches("Import list: loaded"));
    EXPECT_LT(sent().indexOf("END_OF_RUN"), sent().indexOf("END_ANALYSIS"));
    // 26-byte records of board 0, channels 0 and 1, in the RAW lists.
    qint64 bytes = 0;
    const QDir raw(path(QStringLiteral("RAW")));
    for (const QString &name : raw.entryList({QStringLiteral("Data*")}, QDir::Files))
        bytes += QFileInfo(raw.filePath(name)).size();
    // Just an upper bound, since how far the reader gets before Stop depends on timing; the full
    // list's records alone would take 10400000 bytes.
    EXPECT_LT(bytes, 400000 * 26);
}
