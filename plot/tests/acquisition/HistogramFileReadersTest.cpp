/*
 * Writes small spectrum files into the fixture's output folder, opens them through the import,
 * offline and sum readers, and checks what arrives in channel 0. Counts are looked up in the
 * shared store's histograms or rate graph, times in the shared statistics, and the settings that
 * steer a read are put in the shared config beforehand. A reader is constructed on a path, may be
 * probed for bins and calibration, and then reads. Refusals show up as LocalizedException, whose
 * exact message the tests compare.
 */
#include "OutputFixture.h"

#include "acquisition/ImportedSpectraReader.h"
#include "acquisition/ImportedSpectraSumBuilder.h"
#include "acquisition/OfflineSpectraReader.h"
#include "common/InputLimits.h"
#include "common/LocalizedException.h"
#include "output/CSpectrumOutput.h"
#include "output/Cn42Spectrum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The import reader fills channel 0; the fixture's channel 0 is board A's
// first channel (PHA), channel 8 is board B's first (PSD).
class SpectrumReadersTest : public OutputFixture {
protected:
    QString path(const QString &name) const { return out.path() + QLatin1Char('/') + name; }
    CTHisto &energy() { return histo(0, ENERGY); }

    // Reads a file into channel 0 as the import does: probe, then read.
    unsigned importFile(const QString &file, plotType_t plot, CalibrationCoefficient *calibration = nullptr) {
        // One reader serves both steps, so ReadFile has to work after the probe has already gone
        // through the file. Exceptions from any step pass to the caller.
        ImportedSpectraReader reader(plot, file);
        unsigned bins = 0;
        CalibrationCoefficient declared;
        reader.GetInfoFromFile(bins, declared);
        // Assigned only once the probe has succeeded, so a caller's calibration stays untouched
        // when the probe throws.
        if (calibration)
            *calibration = declared;
        reader.ReadFile();
        return bins;
    }
};

// Every format our writers save opens again with its counts (and, where the
// format has them, times).
TEST_F(SpectrumReadersTest, EveryWrittenFormatReadsBack) {
    // The last bin gets a count of its own below, which reveals a format that loses or shifts the
    // end of the spectrum.
    const int n = energy().GetNbinsX();
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    const struct {
        spectrumOutputType_t type;
        const char *name;
        bool hasTimes;
    } formats[] = {{SPECTRUM_TXT, "s.txt", false},  {SPECTRUM_TKA, "s.TKA", true},  {SPECTRUM_TXT3, "s.txt3", true},
                   {SPECTRUM_IEC, "s.IEC", true},   {SPECTRUM_SPE, "s.spe", true},  {SPECTRUM_JSON, "s.json", false},
                   {SPECTRUM_N42, "s.n42", true}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        // Histogram and statistics are refilled on every pass, because both are cleared between
        // writing and reading.
        energy().ResetAll();
        energy().SetBinContent(RAW, 3, 40);
        energy().SetBinContent(RAW, n, 7);
        setRealTime(0, 12.0);
        statistics.runStartTime = QDateTime(QDate(2024, 1, 15), QTime(10, 20, 30));
        config.spectrumFileFormat[ENERGY] = format.type;
        // Cn42Spectrum writes to the path given here, while ButtonWrite picks the file name itself
        // and puts the file in the RAW folder.
        if (format.type == SPECTRUM_N42)
            Cn42Spectrum(0, RAW).WriteXMLN42File(path(format.name));
        else
            writer.ButtonWrite(ENERGY, RAW, 0); // via the dispatch
        // The name is found by listing the folder, which works because it holds this format's file
        // alone. If nothing was written, value(0) is an empty string and the path is the folder
        // itself, which the reader refuses.
        const QStringList written = QDir(out.path() + "/RAW").entryList(QDir::Files);
        const QString file = format.type == SPECTRUM_N42 ? path(format.name) : out.path() + "/RAW/" + written.value(0);
        // Cleared so that the values checked below can only come from the file.
        energy().ResetAll();
        statistics.clear();

        // Caught here so that a format that fails to open is reported under its trace name and the
        // remaining formats still run.
        try {
            importFile(file, ENERGY);
        } catch (const LocalizedException &e) {
            ADD_FAILURE() << e.getMessage().toStdString();
        }
        EXPECT_EQ(energy().GetBinContent(RAW, 3, 0), 40);
        EXPECT_EQ(energy().GetBinContent(RAW, n, 0), 7);
        // The empty neighbour of bin 3 guards against counts that land one bin off.
        EXPECT_EQ(energy().GetBinContent(RAW, 2, 0), 0);
        if (format.hasTimes) {
            // The 12 s set above come back as 12 * 10^12, so the time tag is in picoseconds.
            EXPECT_EQ(statistics.channels[0].timetagOut.now, 12000000000000ull);
        }
        // Emptied and recreated so that the next pass finds just its own file in the listing.
        QDir(out.path() + "/RAW").removeRecursively();
        QDir(out.path()).mkpath("RAW");
    }
}

TEST_F(SpectrumReadersTest, ProbesReportBinsAndCalibration) {
    // The bin counts follow each format's rule. Four text lines give 5 bins for ENERGY but 4 for
    // PSD, as energy has one extra last bin. TKA counts all its lines, including the two leading
    // times. N42 counts the separators, so "1 2 3 " gives 3 and "1 2 3" gives 2. JSON without
    // nBins falls back to 128.
    const struct {
        const char *name;
        QByteArray text;
        plotType_t plot;
        unsigned bins;
    } cases[] = {
        {"a.txt", "1\n2\n3\n4\n", ENERGY, 5},
        {"b.txt", "1\n2\n3\n4\n", PSD, 4},
        {"c.tka", "1\n2\n3\n4\n5\n", ENERGY, 5},
        {"d.txt3", "C0 = 1; C1 = 2; C2 = 0; unit = keV\nRealTime = 0:00:01.000\nLiveTime = 0:00:01.000\n0 1 1\n1 1 3\n",
         ENERGY, 3},
        {"e.n42", "<a><ChannelData>1 2 3 </ChannelData></a>", ENERGY, 3},
        {"f.n42", "<a><ChannelData>1 2 3</ChannelData></a>", ENERGY, 2},
        {"g.json", "{\"xaxis\":{}}", ENERGY, 128},
        {"h.csv", "1;2;3\n", ENERGY, 0},
        {"i.spe", "$SPEC_CAL:\n1 2\n$DATA:\n0 3\n1 2\n3\n$ENER_FIT:\n5 6 7\n", ENERGY, 3},
    };
    inputlimits::setPlotMemoryBytes(std::int64_t{64} << 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        config.importedSpectrumPlotType = c.plot;
        ImportedSpectraReader reader(c.plot, writeText(path(c.name), c.text));
        // Starts at a value no case expects, so the 0 for h.csv must have been set by the probe.
        unsigned bins = 99;
        CalibrationCoefficient calibration;
        reader.GetInfoFromFile(bins, calibration);
        EXPECT_EQ(bins, c.bins);
    }
    CalibrationCoefficient calibration;
    // Reopens a file written by the loop above, as the i.spe and a.txt checks below do; these
    // names must stay in the table.
    ImportedSpectraReader txt3(ENERGY, path("d.txt3"));
    unsigned bins = 0;
    txt3.GetInfoFromFile(bins, calibration);
    EXPECT_EQ(calibration.coefficients, (std::array<double, 3>{1, 2, 0}));
    ImportedSpectraReader spe(ENERGY, path("i.spe"));
    spe.GetInfoFromFile(bins, calibration);
    EXPECT_EQ(calibration.coefficients, (std::array<double, 3>{5, 6, 7})); // the energy fit wins

    ImportedSpectraReader csv(ENERGY_PSD, writeText(path("j.csv"), "1;2\n1;;2;3\n4;5;6;7;8\n"));
    unsigned first = 0, second = 0;
    csv.GetInfoFromFile(first, second, calibration);
    // The longest row, 4;5;6;7;8, has 5 fields, and the file has 3 lines.
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(second, 3u);
    ImportedSpectraReader txt(ENERGY, path("a.txt"));
    // A plain text spectrum has one axis, so the probe for two bin counts throws.
    EXPECT_THROW(txt.GetInfoFromFile(first, second, calibration), LocalizedException);
    // A negative count must not wrap to billions of bins.
    ImportedSpectraReader negative(ENERGY, writeText(path("k.json"), "{\"xaxis\":{\"nBins\":-5}}"));
    EXPECT_THROW(negative.GetInfoFromFile(bins, calibration), LocalizedException);
}

// More bins than an axis of a board has, however the format declares them, are
// refused before anything is built for them; the line-count probes stop at the bound.
TEST_F(SpectrumReadersTest, BinCountsBeyondWhatBoardsProduceAreRefused) {
    // Pads the text to 64 characters and ends it with the A004 mark, making a fixed-width record.
    // The header's second record holds fields of 14, 14 and 6 characters, the last being the bin
    // count 999999.
    const auto iecRecord = [](const QString &text) { return (text.leftJustified(64) + "A004\n").toLatin1(); };
    const QByteArray iecHeader = iecRecord("A004") + iecRecord(QStringLiteral("%1%2%3").arg(1, 14).arg(1, 14).arg(999999, 6)) +
                                 iecRecord("") + iecRecord(QStringLiteral("%1%2%3").arg(0, 14).arg(1, 14).arg(0, 14));
    // The sizes are either just declared, as in a.json with 100000000 bins but three values, or
    // follow from the number of lines or fields. b.json is one above the accepted 65536.
    const struct {
        const char *name;
        QByteArray text;
        plotType_t plot;
    } cases[] = {
        {"a.json", R"({"xaxis":{"nBins":100000000},"data":[1,2,3]})", ENERGY},
        {"b.json", R"({"xaxis":{"nBins":65537}})", PSD},
        {"c.tka", "1\n1\n" + QByteArray(70000, '\n'), ENERGY},
        {"d.txt", QByteArray(65536, '\n'), ENERGY}, // 65,537 bins with the energy's last
        {"e.txt3", "C0 = 0; C1 = 1; C2 = 0; unit = keV\nR = 0:0:1.0\nL = 0:0:1.0\n" + QByteArray(65536, '\n'), ENERGY},
        {"f.iec", iecHeader, ENERGY},
        // 2^23 bins at three levels: past what two-dimensional plots may take here.
        {"g.json", R"({"xaxis":{"nBins":4096},"yaxis":{"nBins":2048}})", ENERGY_PSD},
        {"h.csv", QByteArray("1;").repeated(70000) + "\n", ENERGY_PSD},
    };
    // The 64 MiB matter for g.json: 4096 * 2048 bins at three levels are 25,165,824, which leaves
    // fewer than three bytes per bin.
    inputlimits::setPlotMemoryBytes(std::int64_t{64} << 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        config.importedSpectrumPlotType = c.plot;
        ImportedSpectraReader reader(c.plot, writeText(path(c.name), c.text));
        unsigned first = 0, second = 0;
        CalibrationCoefficient calibration;
        try {
            // Relies on the enum placing ENERGY and PSD before ENERGY_PSD, the one plot here with
            // two axes to probe.
            if (c.plot >= ENERGY_PSD)
                reader.GetInfoFromFile(first, second, calibration);
            else
                reader.GetInfoFromFile(first, calibration);
            ADD_FAILURE() << "probed " << first << " by " << second;
        } catch (const LocalizedException &e) {
            EXPECT_EQ(e.getMessage(), "Cannot open spectrum. Incompatible binning");
        }
    }
    inputlimits::setPlotMemoryBytes(0);
    // The largest a board produces still opens.
    config.importedSpectrumPlotType = PSD;
    // Together with b.json this pins the boundary: 65536 opens, 65537 is refused.
    ImportedSpectraReader largest(PSD, writeText(path("i.json"), R"({"xaxis":{"nBins":65536}})"));
    unsigned bins = 0;
    CalibrationCoefficient calibration;
    largest.GetInfoFromFile(bins, calibration);
    EXPECT_EQ(bins, 65536u);
}

// A FIFO, a device or a folder is no spectrum: refused at once (a FIFO would
// block the open until a writer came).
TEST_F(SpectrumReadersTest, OnlyARegularFileOpens) {
    const QString fifo = path("f.TKA");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Held open for writing, so that an open that wrongly waited returns.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    // The FIFO is opened read-write because a non-blocking write-only open fails while nobody
    // reads; on Linux O_RDWR succeeds at once.
    ASSERT_GE(writer, 0);
    // A folder with a spectrum's suffix shows that the extension alone does not get a path
    // accepted.
    ASSERT_TRUE(QDir(out.path()).mkpath("folder.n42"));
    for (const QString &name : {fifo, QStringLiteral("/dev/zero"), out.path(), path("folder.n42")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            // The constructor alone must refuse, before any probe or read.
            ImportedSpectraReader reader(ENERGY, name);
            ADD_FAILURE() << "opened";
        } catch (const LocalizedException &e) {
            EXPECT_EQ(e.getMessage(), "Error opening spectrum file");
        }
    }
    ::close(writer);
}

TEST_F(SpectrumReadersTest, FormatFailuresAreTheirLocalizedErrors) {
    // Returns the message of the error raised by opening or reading, without probing first. Both
    // returns must be QString, since the lambda's return type is deduced.
    auto failure = [&](const char *name, const QByteArray &text, plotType_t plot = ENERGY) {
        try {
            ImportedSpectraReader reader(plot, writeText(path(name), text));
            reader.ReadFile();
        } catch (const LocalizedException &e) {
            return e.getMessage();
        }
        // Nothing was thrown; the empty string then fails the comparison with the expected
        // message.
        return QString();
    };
    EXPECT_EQ(failure("a.txt3", "C0 = 0; C1 = 1; C2 = 0; unit = MeV\nR = 0:0:1.0\nL = 0:0:1.0\n"),
              "Cannot open spectrum. Incompatible calibration coefficient");
    EXPECT_EQ(failure("b.txt3", "C0 = 0; C1 = 1; C2 = 0; unit = keV\nR = 0:0:1.0\nL = 0:0:1.0\n0 1 0\n\n"),
              "Cannot open spectrum. Corrupted file"); // a trailing blank line
    EXPECT_EQ(failure("c.spe", "$DATE_MEA:\nyesterday\n"), "Cannot open spectrum. Corrupted file");
    // The section needs two numbers, as in "98 100" in the SPE test below.
    EXPECT_EQ(failure("d.spe", "$MEAS_TIM:\n1\n"), "Cannot open spectrum. Corrupted file");
    EXPECT_EQ(failure("e.json", "{"), "Cannot open spectrum. Invalid JSON format");
    EXPECT_EQ(failure("f.csv", "Time;a;b\n1;2;3\n", MCS), "Cannot open spectrum. Invalid number of traces");
    EXPECT_EQ(failure("g.iec", "A004 x\n"), "Cannot open spectrum. Corrupted file");
    // The start time and both durations are present, so the compression code is what stops the
    // read.
    EXPECT_EQ(failure("h.n42", "<a><StartDateTime>2024-01-15T10:20:30</StartDateTime><RealTimeDuration>PT1S"
                               "</RealTimeDuration><LiveTimeDuration>PT1S</LiveTimeDuration>"
                               "<ChannelData compressionCode=\"CountedZeroes\">1</ChannelData></a>"),
              "Cannot open spectrum. Unable to decode 'compressionCode'");
    // Twenty columns after Time pass the trace check that f.csv fails, so the error comes from the
    // data line.
    EXPECT_EQ(failure("i.csv", QByteArray("Time") + QByteArray(";x").repeated(20) + "\n1;2\n", MCS),
              "Cannot open spectrum. Corrupted file"); // a short data line is not read past
}

TEST_F(SpectrumReadersTest, SpeSectionsSetTimesPointsAndCounts) {
    importFile(writeText(path("s.spe"), "$DATE_MEA:\n01-15-2024 10:20:30\n$MEAS_TIM:\n98 100\n$ENER_DATA:\n1\n100 661.7\n"
                                        "$DATA:\n0 2\n5 6\n7\n$UNKNOWN:\n$ENER_FIT:\n0 1 0\n"),
               ENERGY);
    // Channel 0 of the file lands in bin 1, and the values run on across lines, so 7 is in bin 3.
    EXPECT_EQ(energy().GetBinContent(RAW, 1, 0), 5);
    EXPECT_EQ(energy().GetBinContent(RAW, 3, 0), 7);
    // The second number of $MEAS_TIM, 100 s, is the one that becomes the time tag.
    EXPECT_EQ(statistics.channels[0].timetagOut.now, 100000000000000ull);
    EXPECT_EQ(statistics.runStartTime.toString("yyyy-MM-ddThh:mm:ss"), "2024-01-15T10:20:30");
    ASSERT_EQ(store.channelRecords[0].calibrationPoints.size(), 1);
    EXPECT_EQ(store.channelRecords[0].calibrationPoints[0].Energy(), 661.7);
}

TEST_F(SpectrumReadersTest, RateGraphAndTwoDimensionalCsv) {
    store.ClearGraph(0);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    const double rates[MCS_TRACE_COUNT] = {5, 4, 3, 2, 1, 1, 1, 9, 0, 0}, errors[MCS_TRACE_COUNT] = {};
    store.FillGraph(0, 1.0, rates, errors);
    writer.write_csv(path("g.csv"), 0, MCS, RAW);
    // Emptied again so that the graph checked below is built from the file.
    store.ClearGraph(0);
    ImportedSpectraReader(MCS, path("g.csv")).ReadFile();
    const CTGraph &graph = *store.channelRecords[0].mcsGraph;
    EXPECT_EQ(graph.time.last(), 1.0);
    EXPECT_EQ(graph.rates[7].last(), 9.0);
    // Reading also rescales the y axis: its upper end is 1.2 times the highest rate, 9, which
    // gives 10.8.
    EXPECT_DOUBLE_EQ(graph.getAxisProperties()->y1, 1.2 * 9);

    config.offlineMode = OFFLINE_SPECTRA; // an import channel has every plot type
    store.InitializeChannel(0);
    ImportedSpectraReader(ENERGY_PSD, writeText(path("m.csv"), "3;;4\n")).ReadFile();
    // The doubled separator in "3;;4" leaves no gap: 4 goes to index 2, right after 3.
    EXPECT_EQ(histo(0, ENERGY_PSD).GetBinContent(RAW, 1, 1), 3);
    EXPECT_EQ(histo(0, ENERGY_PSD).GetBinContent(RAW, 1, 2), 4);
}

TEST_F(SpectrumReadersTest, OfflineSpectrumIsLookedUpInTheRunFolders) {
    QTemporaryDir project;
    config.projectFolder = std::make_unique<QDir>(project.path());
    // The reader takes no arguments; channel, plot, level, run and file name all come from these
    // settings, which must be in place before it is constructed.
    config.offlineChannel = QStringLiteral("ch0@A");
    config.offlinePlotType = ENERGY;
    config.offlineFilterLevel = RAW;
    config.offlineRunName = QStringLiteral("run7");
    config.offlineSpectrumFile = QStringLiteral("s.txt");
    EXPECT_THROW(OfflineSpectraReader(), LocalizedException); // no DAQ, run or level folder
    QDir(project.path()).mkpath("DAQ/run7");
    // One line fewer than energyBins, because an energy text file counts as its lines plus one
    // bin.
    const QByteArray counts = QByteArray("1\n").repeated(int(config.GetChannel(0)->energyBins) - 1);
    writeText(project.path() + "/DAQ/run7/s.txt", counts); // the level folder is missing
    OfflineSpectraReader reader;
    reader.ReadFile();
    EXPECT_EQ(energy().GetBinContent(RAW, 5, 0), 1);
}

TEST_F(SpectrumReadersTest, SumAddsCountsAndTimes) {
    config.importSpectraSumFolder = out.path();
    config.importSpectraSumFiles = QStringList{QStringLiteral("a.tka"), QStringLiteral("b.tka")};
    // Live and real time fill the first two lines, so the third line belongs to bin 3.
    writeText(path("a.tka"), "90\n100\n10\n12\n");
    writeText(path("b.tka"), "45\n50\n5\n");
    ImportedSpectraSumBuilder().run(); // TKA gives the live time first
    // Bin 3 is 10 + 5. Bin 4 exists only in a.tka, so the shorter file adds nothing to it.
    EXPECT_EQ(energy().GetBinContent(RAW, 3, 0), 15);
    EXPECT_EQ(energy().GetBinContent(RAW, 4, 0), 12);
    // The real times add up, 100 s + 50 s, in picoseconds.
    EXPECT_EQ(statistics.channels[0].timetagOut.now, 150000000000000ull);
    // Called before the dead fraction is queried, which is then 1 - 135 / 150 = 0.1.
    statistics.update_nEvtIcr(0);
    EXPECT_NEAR(statistics.getDeadFraction(0), 0.1, 1e-9); // 135 s live of 150 s
}

} // namespace
