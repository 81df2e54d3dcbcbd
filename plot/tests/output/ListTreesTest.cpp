/*
 * Writes ROOT list trees through CTTree into the fixture's temporary folder and reads them back
 * with the project's own ROOT reader. A test sets the configuration first, then builds a CTTree in
 * an inner scope, fills and writes it, and lets it go before opening the files. `files` shows
 * which files came out, and `readTree` turns one of them into plain values to compare. The
 * captured log is the third thing checked, for saved files and for levels that could not be
 * opened.
 */
#include "LogCapture.h"
#include "OutputFixture.h"

#include "output/CTTree.h"

#include "RootFileReader.h"
#include "RootTreeReader.h"

#include <QDirIterator>

namespace {

using rootfile::RootValueType;

// One entry as our reader gives it back; fields the tree lacks stay -2.
struct Entry {
    // The filler -2 differs from -1, which is what Probe reads for an event without a trace, so a
    // missing branch and a missing trace can be told apart.
    double channel = -2, timestamp = -2, board = -2, energy = -2, calib = -2, energyShort = -2,
           flags = -2, probe = -2;
    std::vector<int16_t> samples;
};

// `ok` turns true after the last entry has loaded. When an entry fails, the title, the branches
// and the entries before it are still filled in, so check `ok` before the rest.
struct ReadTree {
    bool ok = false;
    std::string title;
    std::vector<std::string> branches;
    std::vector<Entry> entries;
};

// The `||` chain stops at the first step that fails: open the file, find the key, open the tree on
// it. `file` is declared before `tree`, so it is destroyed after the tree that was opened on it.
ReadTree readTree(const QString &path, const char *name) {
    ReadTree out;
    std::unique_ptr<rootfile::RootFileReader> file;
    rootfile::RootKey key;
    std::unique_ptr<rootfile::RootTreeReader> tree;
    if (!rootfile::RootFileReader::open(path.toStdString(), file) || !file->findKey(name, key) ||
        !rootfile::RootTreeReader::open(*file, key, tree))
        return out;
    out.title = tree->title();
    for (const auto &b : tree->branches())
        out.branches.push_back(b.name);
    // One Entry is bound by address and overwritten by each load; `push_back` then copies it out.
    // The bind results are dropped because the branches depend on the settings, and a tree may
    // lack some of them.
    Entry e;
    (void)tree->bind("Channel", RootValueType::Double, &e.channel);
    (void)tree->bind("Timestamp", RootValueType::Double, &e.timestamp);
    (void)tree->bind("Board", RootValueType::Double, &e.board);
    (void)tree->bind("Energy", RootValueType::Double, &e.energy);
    (void)tree->bind("CalibEnergy", RootValueType::Double, &e.calib);
    (void)tree->bind("EnergyShort", RootValueType::Double, &e.energyShort);
    (void)tree->bind("Flags", RootValueType::Double, &e.flags);
    (void)tree->bind("Probe", RootValueType::Double, &e.probe);
    (void)tree->bind("Samples", RootValueType::ShortArray, &e.samples);
    for (int64_t i = 0; i < tree->entries(); ++i) {
        if (!tree->loadEntry(i))
            return out;
        out.entries.push_back(e);
    }
    out.ok = true;
    return out;
}

// Starts with the three levels and both energies switched on, so a test states just what it turns
// off.
class ListTrees : public OutputFixture {
protected:
    ListTrees() {
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.setEnergyListSaving(BOTH);
    }
    QString path(const char *relative) const { return out.filePath(QString::fromLatin1(relative)); }
    // Paths are relative to the output folder and sorted, because the directory iterator promises
    // no order. Folders are not listed, so an empty level folder leaves no trace here.
    QStringList files() const {
        QStringList all;
        QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << QDir(out.path()).relativeFilePath(it.next());
        all.sort();
        return all;
    }
    // The other values follow from `energy`: 800 gives a short energy of 200 and a calibrated
    // energy of 400. The short energy is an integer division, so 5 gives 1.
    static DPPData event(uint16_t board, uint16_t channel, uint64_t ps, uint16_t energy) {
        DPPData ev(board, channel, ps, energy, energy / 4, 0x20, 1);
        ev.calibratedEnergy = energy * 0.5;
        return ev;
    }
};

TEST_F(ListTrees, OneFilePerLevelHoldsEveryBranchAndReadsBack) {
    config.acquisitionMode = true; // waveforms
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        DPPData withTrace = event(1, 2, 5000, 800);
        const int16_t samples[] = {10, -20, 30};
        // The sample count comes from the array; the 5 is the probe, read back below.
        withTrace.setWaveform(samples, 5);
        EXPECT_GT(trees.Fill(UNFILTERED, withTrace), 0);
        EXPECT_GT(trees.Fill(UNFILTERED, event(0, 3, 6000, 300)), 0);
        // This overload takes bare values instead of an event. The entry then reads back with
        // board 65535, the largest 16-bit value, zero flags and short energy, and probe -1.
        EXPECT_GT(trees.Fill(UNFILTERED, 0, 7000, 42, 21.5), 0);
        EXPECT_EQ(trees.GetEntries(UNFILTERED), 3);
        EXPECT_EQ(trees.GetEntries(RAW), 0);
        EXPECT_EQ(trees.Write(), 0);
    }
    // RAW and FILTERED received no event, yet their files exist: a level that is on gets its file
    // regardless.
    EXPECT_EQ(files(), QStringList({"FILTERED/DataF_run7.root", "RAW/DataR_run7.root",
                                    "UNFILTERED/Data_run7.root"}));
    const ReadTree t = readTree(path("UNFILTERED/Data_run7.root"), "Data");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.title, "Merovix UNFILTERED events TTree");
    EXPECT_EQ(t.branches, (std::vector<std::string>{"Channel", "Timestamp", "Board", "Energy",
                                                    "CalibEnergy", "EnergyShort", "Flags", "Probe",
                                                    "Samples"}));
    ASSERT_EQ(t.entries.size(), 3u);
    const Entry &a = t.entries[0];
    EXPECT_EQ(std::vector<double>({a.channel, a.timestamp, a.board, a.energy, a.calib,
                                   a.energyShort, a.flags, a.probe}),
              std::vector<double>({2, 5000, 1, 800, 400, 200, 0x20, 5}));
    EXPECT_EQ(a.samples, (std::vector<int16_t>{10, -20, 30}));
    EXPECT_EQ(t.entries[1].probe, -1) << "no trace";
    EXPECT_TRUE(t.entries[1].samples.empty());
    const Entry &v = t.entries[2];
    EXPECT_EQ(std::vector<double>({v.channel, v.timestamp, v.board, v.energy, v.calib,
                                   v.energyShort, v.flags, v.probe}),
              std::vector<double>({0, 7000, 65535, 42, 21.5, 0, 0, -1}));
    EXPECT_EQ(log.count(QStringLiteral("Root file saved ") + path("UNFILTERED/Data_run7.root")), 1);
}

// Three settings shape the tree here. CALIB leaves out Energy, the lack of an active PSD board
// leaves out EnergyShort, and the waveform mode, set after construction, no longer adds Probe and
// Samples.
TEST_F(ListTrees, BranchesFollowTheSettingsAtCreation) {
    config.setEnergyListSaving(CALIB);
    board(1).active = false; // no PSD board left
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        config.acquisitionMode = true; // too late for this run
        trees.Fill(RAW, event(0, 0, 1, 1));
        trees.Write();
    }
    const ReadTree t = readTree(path("RAW/DataR_run7.root"), "Data_R");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.branches,
              (std::vector<std::string>{"Channel", "Timestamp", "Board", "CalibEnergy", "Flags"}));
}

TEST_F(ListTrees, LevelsOffOrOtherFormatsWriteNothing) {
    config.saveRaw = false;
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        EXPECT_EQ(trees.Fill(RAW, event(0, 0, 1, 1)), 0);
        EXPECT_EQ(trees.GetEntries(RAW), 0);
        trees.Write();
    }
    EXPECT_FALSE(files().contains("RAW/DataR_run7.root"));
    for (listOutputType_t type : {LIST_CSV, LIST_BIN}) {
        // This removes the output folder itself along with the files of the previous pass;
        // `mkpath` then recreates it with its level folders, so `files` sees this pass alone.
        QDir(out.path()).removeRecursively();
        for (const char *sub : {"RAW", "UNFILTERED", "FILTERED"})
            QDir(out.path()).mkpath(QString::fromLatin1(sub));
        config.limitedFileSize = true;
        config.fileSize = 3.0;
        CTTree trees(out.path(), QStringLiteral("run7"), type);
        EXPECT_EQ(trees.Fill(UNFILTERED, event(0, 0, 1, 1)), 0);
        EXPECT_EQ(trees.Write(), 0);
        EXPECT_TRUE(files().isEmpty());
        // The configured 3.0 counts in units of 1048576 bytes, which makes 3145728.
        EXPECT_EQ(CTTree::maxTreeSize(), 3u * 1048576u) << "the size limit is still set";
    }
}

TEST_F(ListTrees, FileNamesPerChannelAndTimeSorted) {
    config.listTimeSorting = true;
    config.saveRaw = config.saveUnfiltered = false;
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        trees.Write();
    }
    // A single time-sorted file per level carries a leading S, which the per-channel files below
    // do not.
    EXPECT_EQ(files(), QStringList({"FILTERED/SDataF_run7.root"}));
    QDir(out.path() + "/FILTERED").removeRecursively();
    QDir(out.path()).mkpath("FILTERED");
    config.savingOptionList = NCHFILES;
    config.dppChannels[1]->enabled = false;
    board(1).active = false;
    config.GetDPPChannel(3)->label = QString(300, QLatin1Char('x')); // cut to what a file name takes
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        EXPECT_GT(trees.Fill(FILTERED, event(0, 2, 10, 5)), 0);
        EXPECT_GT(trees.Fill(FILTERED, event(0, 2, 20, 5)), 0);
        EXPECT_EQ(trees.Fill(FILTERED, event(0, 1, 20, 5)), 0) << "a disabled channel's event";
        EXPECT_EQ(trees.GetEntries(FILTERED), 2);
        trees.Write();
    }
    const QStringList written = files();
    // Seven files are left: the channels of the board still active, less the disabled channel 1.
    EXPECT_EQ(written.size(), 7) << written.join(", ").toStdString();
    EXPECT_TRUE(written.contains("FILTERED/DataF_ch0@A_run7.root")) << "no S per channel";
    EXPECT_FALSE(written.contains("FILTERED/DataF_ch1@A_run7.root"));
    const QStringList cut = written.filter("FILTERED/DataF_xxx");
    ASSERT_EQ(cut.size(), 1);
    // `mid(9)` drops "FILTERED/", so the length is that of the bare file name. It is measured in
    // UTF-8 bytes, since common file systems limit a name to 255 bytes, not characters.
    EXPECT_LE(cut[0].mid(9).toUtf8().size(), 255);
    const ReadTree t = readTree(path("FILTERED/DataF_ch2@A_run7.root"), "Data_F");
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.entries.size(), 2u);
}

TEST_F(ListTrees, ASizeLimitMovesTheTreeToNewFiles) {
    config.limitedFileSize = true;
    // 0.05 times 1048576 is 52428.8 bytes, small enough for 40000 events to need several files.
    config.fileSize = 0.05; // about 52 kB
    config.saveRaw = config.saveFiltered = false;
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        for (uint64_t i = 0; i < 40000; ++i)
            trees.Fill(UNFILTERED, event(0, static_cast<uint16_t>(i % 8), i * 1000, i % 4096));
        // The writer's count runs on across the file changes; it is not the count of the current
        // file.
        EXPECT_EQ(trees.GetEntries(UNFILTERED), 40000);
        EXPECT_EQ(trees.Write(), 0);
    }
    const QStringList written = files();
    ASSERT_GT(written.size(), 1) << written.join(", ").toStdString();
    EXPECT_TRUE(written.contains("UNFILTERED/Data_run7_1.root"));
    // Adding up the entries of every file shows that no event is lost or written twice where one
    // file ends and the next begins.
    int64_t total = 0;
    for (const QString &f : written) {
        const ReadTree t = readTree(path(f.toLatin1().constData()), "Data");
        ASSERT_TRUE(t.ok) << f.toStdString();
        total += static_cast<int64_t>(t.entries.size());
    }
    EXPECT_EQ(total, 40000);
    // The list is in text order, where "_10" comes before "_2", so this is the last file by name
    // and not necessarily the newest.
    EXPECT_EQ(log.count(QStringLiteral("Root file saved ") + path(written.last().toLatin1())), 1);
}

TEST_F(ListTrees, AnUnopenableLevelIsSwitchedOffAndEmptyWritersRemoved) {
    // Without its folder the RAW file cannot be created. The failure is logged by the constructor,
    // before any Fill, and later RAW events return 0.
    QDir(out.path() + "/RAW").removeRecursively();
    {
        CTTree trees(out.path(), QStringLiteral("run7"), LIST_ROOT);
        EXPECT_EQ(log.count(QStringLiteral("Error opening ROOT file ") + path("RAW/DataR_run7.root")),
                  1);
        EXPECT_EQ(log.count(QStringLiteral("Event RAW tree saving has been forced to FALSE")), 1);
        EXPECT_EQ(trees.Fill(RAW, event(0, 0, 1, 1)), 0);
        EXPECT_GT(trees.Fill(FILTERED, event(0, 0, 1, 1)), 0) << "the other levels go on";
        trees.Write();
    }
    // The files appear at construction and outlive a Write without events; Remove is what deletes
    // them. The run7 files belong to another writer and must stay, including its UNFILTERED file
    // without events.
    CTTree empty(out.path(), QStringLiteral("run8"), LIST_ROOT);
    const long long entries =
        empty.GetEntries(RAW) + empty.GetEntries(UNFILTERED) + empty.GetEntries(FILTERED);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(empty.Write(), 0);
    EXPECT_TRUE(files().contains("FILTERED/DataF_run8.root"));
    EXPECT_EQ(empty.Remove(), 0);
    EXPECT_EQ(files(), QStringList({"FILTERED/DataF_run7.root", "UNFILTERED/Data_run7.root"}));
}

} // namespace
