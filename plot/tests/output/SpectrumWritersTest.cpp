/*
 * Drives the spectrum writer through its single-format functions, its automatic save and its save
 * by button, and reads the files back line by line. The first tests pin down naming and the exact
 * layout of each format with a few hand-set bins. The later ones set the saving flags and formats
 * in the configuration and check which files appear, what is logged and what is reported to the
 * user. A plot or format that cannot be saved must leave the other plots and channels unaffected.
 * Log and report counts add up within a test, so the order of the calls matters.
 */
#include "OutputFixture.h"

#include "output/CSpectrumOutput.h"
#include "output/RunOutputFailures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using SpectrumWritersTest = OutputFixture;

TEST_F(SpectrumWritersTest, NamesFollowLevelPlotAndRunAndNeverReplaceAFile) {
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    // The third field of SYSTEMTIME is the day of the week, so the date is the fourth: 15 January
    // 2024, 10:20:30.
    const SYSTEMTIME_t t{2024, 1, 0, 15, 10, 20, 30, 0};
    // The suffix after the plot name tells the level: R for RAW, none for UNFILTERED, F for
    // FILTERED. The rate graph has no level, so it goes to OTHER whatever level is passed.
    EXPECT_EQ(writer.getFileName(t, ENERGY, RAW, 0, SPECTRUM_TXT),
              out.path() + "/RAW/ch0@A_EspectrumR_run7_20240115_102030.txt");
    EXPECT_EQ(writer.getFileName(t, PSD, UNFILTERED, 9, SPECTRUM_SPE),
              out.path() + "/UNFILTERED/ch1@B_PSDspectrum_run7_20240115_102030.spe");
    EXPECT_EQ(writer.getFileName(t, TOF_ENERGY, FILTERED, 1, SPECTRUM_IEC),
              out.path() + "/FILTERED/ch1@A_TOF_EspectrumF_run7_20240115_102030.IEC");
    EXPECT_EQ(writer.getFileName(t, MCS, FILTERED, 0, SPECTRUM_CSV),
              out.path() + "/OTHER/ch0@A_MCSgraph_run7_20240115_102030.csv");
    EXPECT_EQ(writer.getRootFileName(t, RAW), out.path() + "/RAW/HmerovixR_run7_20240115_102030.root");
    EXPECT_EQ(writer.getRootFileName(t, UNFILTERED), out.path() + "/UNFILTERED/Hmerovix_run7_20240115_102030.root");
    EXPECT_EQ(writer.getRootFileNameOther(t), out.path() + "/OTHER/Gmerovix_run7_20240115_102030.root");

    const QString base = out.path() + "/RAW/ch0@A_EspectrumR_run7_20240115_102030";
    // The file has to be created here, since the next call picks its name by looking at what
    // exists on disk.
    auto save = [&] {
        const QString name = writer.getFileName(t, ENERGY, RAW, 0, SPECTRUM_TKA);
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return name;
    };
    EXPECT_EQ(save(), base + ".TKA");
    // On the first clash the existing file is renamed to _0 and the new one gets _1, so the series
    // sorts from its start. The third save has to go on with _2 even though the plain name is free
    // again.
    EXPECT_EQ(save(), base + "_1.TKA");
    EXPECT_TRUE(QFile::exists(base + "_0.TKA"));
    EXPECT_FALSE(QFile::exists(base + ".TKA"));
    EXPECT_EQ(save(), base + "_2.TKA");
}

TEST_F(SpectrumWritersTest, OneDimensionalFormatsLayOutCountsAndTimes) {
    CTHisto &energy = histo(0, ENERGY);
    const int n = energy.GetNbinsX();
    ASSERT_GT(n, 3);
    energy.SetBinContent(RAW, 1, 1234567);
    energy.SetBinContent(RAW, 3, 7);
    // Bin n + 1 lies past the axis; it tells apart the formats that write it (TKA) from those that
    // stop at bin n (TXT).
    energy.SetBinContent(RAW, n + 1, 5); // overflow
    // The value separates the two precisions: whole seconds give 100 in TKA, while milliseconds
    // round up to 100.500 in TXT3.
    setRealTime(0, 100.4996);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));

    writer.write_txt(out.path() + "/t.txt", 0, ENERGY, RAW);
    const QStringList txtLines = linesOf(out.path() + "/t.txt");
    ASSERT_EQ(txtLines.size(), n);
    // Counts are written with six significant digits, so 1234567 loses its last ones.
    EXPECT_EQ(txtLines[0], "1.23457e+06");
    EXPECT_EQ(txtLines[2], "7");

    writer.write_tka(out.path() + "/t.tka", 0, ENERGY, RAW);
    const QStringList tka = linesOf(out.path() + "/t.tka");
    // The two times take the places of bins 1 and 2, and the overflow bin is added at the end: n -
    // 2 + 1 counts plus 2 times make n + 1 lines. The count in bin 1 is therefore not in the file.
    ASSERT_EQ(tka.size(), n + 1);
    EXPECT_EQ(tka[0], "100"); // live time: no dead time here
    EXPECT_EQ(tka[1], "100");
    EXPECT_EQ(tka[2], "7"); // line k holds bin k
    EXPECT_EQ(tka[n], "5"); // the overflow bin

    store.channelRecords[0].energyCalibration.setCoefficient({1.5, 2, 0}, QStringLiteral("keV"));
    writer.write_txt3(out.path() + "/t.txt3", 0, ENERGY, RAW);
    const QStringList txt3 = linesOf(out.path() + "/t.txt3");
    // Three header lines come before the bins, so bin k is at index k + 2: bin 3 with its 7 counts
    // is txt3[5]. The first column is the bin number from zero, not the calibrated value.
    ASSERT_EQ(txt3.size(), n + 3);
    EXPECT_EQ(txt3[0], "C0 = 1.5; C1 = 2; C2 = 0; unit = keV");
    EXPECT_EQ(txt3[1], "RealTime = 0:01:40.500");
    EXPECT_EQ(txt3[2], "LiveTime = 0:01:40.500");
    EXPECT_TRUE(txt3[3].startsWith("0 1.23457e+06 ")) << txt3[3].toStdString();
    EXPECT_TRUE(txt3[5].startsWith("2 7 ")) << txt3[5].toStdString();
    EXPECT_TRUE(txt3.last().startsWith(QString::number(n - 1) + " 0 "));

    // A time distribution has no energy calibration line, so the real time comes first.
    writer.write_txt3(out.path() + "/time.txt3", 0, TIME_DISTRIBUTION, RAW);
    EXPECT_TRUE(linesOf(out.path() + "/time.txt3")[0].startsWith("RealTime = "));
}

TEST_F(SpectrumWritersTest, CsvHoldsTwoDimensionalRowsAndTheRateGraph) {
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    writer.write_csv(out.path() + "/e.csv", 0, ENERGY, RAW);
    EXPECT_EQ(QFileInfo(out.path() + "/e.csv").size(), 0);

    CTHisto &psdE = histo(8, ENERGY_PSD);
    // Rows are x bins and fields are y bins, both from zero in the file: x bin 2, y bin 3 is found
    // in row 1, field 2. The nx + 1 rows reach one bin past the axis.
    psdE.SetBinContent(RAW, 2, 3, 9);
    writer.write_csv(out.path() + "/p.csv", 8, ENERGY_PSD, RAW);
    const QStringList rows = linesOf(out.path() + "/p.csv");
    const int nx = psdE.GetNbinsX(), ny = psdE.GetNbinsY();
    ASSERT_EQ(rows.size(), nx + 1);
    EXPECT_EQ(rows[1].count(';'), ny + 1);
    EXPECT_EQ(rows[1].split(';')[2], "9");
    EXPECT_TRUE(rows[0].endsWith(";;"));

    // A cleared graph still holds one point, at time 0, which gives the single data row under the
    // header.
    store.ClearGraph(0);
    writer.write_csv(out.path() + "/mcs.csv", 0, MCS, RAW);
    const QStringList graph = linesOf(out.path() + "/mcs.csv");
    ASSERT_EQ(graph.size(), 2);
    EXPECT_TRUE(graph[0].startsWith("Time;Input;Input error;Pile up;Pile up error;")) << graph[0].toStdString();
    // Time plus ten traces with a value and an error each make 21 columns, hence 20 separators and
    // none at the end of the line.
    EXPECT_EQ(graph[0].count(';'), 20);
    EXPECT_TRUE(graph[0].endsWith(" error"));
    // An empty trace is written as 0.001 rather than 0, with an error of 0.
    EXPECT_EQ(graph[1], "0;" + QStringLiteral("0.001;0;").repeated(9) + "0.001;0");
}

TEST_F(SpectrumWritersTest, IecRecordsAreSixtyEightCharacters) {
    CTHisto &energy = histo(0, ENERGY);
    const int n = int(config.GetChannel(0)->energyBins);
    // The fraction shows that the format cuts counts to whole numbers: 12.9 becomes 12, not 13.
    energy.SetBinContent(RAW, 1, 12.9);
    energy.SetBinContent(RAW, n, 3);
    // A negative offset checks that the sign takes room from the decimals and not from the next
    // field.
    store.channelRecords[0].energyCalibration.setCoefficient({-1.5, 1, 0}, QStringLiteral("keV"));
    setRealTime(0, 123.456789);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    writer.write_iec(out.path() + "/s.IEC", 0, ENERGY, RAW);
    const QStringList records = linesOf(out.path() + "/s.IEC");
    // The counts follow 58 header records, five to a record. With n = 1024 this is 204 + 1 data
    // records; when n is a multiple of five, there is one record more than the counts need.
    ASSERT_EQ(records.size(), 58 + n / 5 + 1);
    for (const QString &record : records) {
        ASSERT_EQ(record.size(), 68) << record.toStdString();
        ASSERT_TRUE(record.startsWith("A004"));
    }
    EXPECT_EQ(records[0].mid(4, 16), " Merovix     ch0");
    // Live and real time fill 14 characters each with no space between them, and are equal because
    // the channel has no dead time.
    EXPECT_EQ(records[1].mid(4, 28), "1.23456789E+021.23456789E+02");
    EXPECT_EQ(records[1].mid(32, 6).trimmed(), QString::number(n));
    // With the minus sign the number has seven decimals instead of eight, so both fields stay 14
    // wide and the record keeps its length.
    EXPECT_EQ(records[3].mid(4, 28), "-1.5000000E+001.00000000E+00");
    EXPECT_EQ(records[9], "A004SPARE" + QString(59, ' '));
    EXPECT_EQ(records[58].mid(4, 16), "     0        12"); // 5r, then the count without its fraction
    // Bin n has index n - 1 from zero. For n = 1024 that is 1023: data record 204, position 3, so
    // its ten characters start at column 4 + 6 + 30 = 40.
    const QString last = records[58 + (n - 1) / 5];
    EXPECT_EQ(last.mid(4 + 6 + ((n - 1) % 5) * 10, 10), "         3");
}

TEST_F(SpectrumWritersTest, SpeSectionsAndJsonDocument) {
    CTHisto &energy = histo(0, ENERGY);
    const int n = energy.GetNbinsX();
    energy.SetBinContent(RAW, 2, 2.5);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    writer.write_spe(out.path() + "/s.spe", 0, ENERGY, RAW);
    QStringList spe = linesOf(out.path() + "/s.spe");
    EXPECT_EQ(spe[0], "$MEAS_TIM:");
    EXPECT_EQ(spe[2], "$DATE_MEA:");
    EXPECT_EQ(spe[4], "$DATA:");
    EXPECT_EQ(spe[5], "0\t" + QString::number(n));
    // Counts start at index 6, so bin 2 is at index 7; its fraction is kept here, unlike in IEC
    // and JSON.
    EXPECT_EQ(spe[7], "2.5");
    EXPECT_EQ(spe[6 + n + 1], "$ENER_FIT:");
    EXPECT_EQ(spe[6 + n + 2], "0 1 0");
    // Without calibration points the section is left out, not written with a count of zero.
    EXPECT_FALSE(spe.contains("$ENER_DATA:"));
    EXPECT_EQ(spe.last(), out.path());

    CalibrationPoint point;
    // One point gives a count line followed by a line with its two numbers in the order they are
    // set here.
    point.SetPoint(100, 661.7);
    store.AddCalibrationPoint(0, point);
    writer.write_spe(out.path() + "/p.spe", 0, ENERGY, RAW);
    spe = linesOf(out.path() + "/p.spe");
    const int at = int(spe.indexOf("$ENER_DATA:"));
    ASSERT_GT(at, 0);
    EXPECT_EQ(spe[at + 1], "1");
    EXPECT_EQ(spe[at + 2], "100 661.7");

    auto json = [&](unsigned ch, plotType_t p) {
        const QString name = out.path() + "/j.json";
        writer.write_json(name, ch, p, RAW);
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // A file that does not parse gives an empty object, so the value checks below fail instead
        // of the reading.
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    const QJsonObject one = json(0, ENERGY);
    EXPECT_EQ(one["yaxis"].toObject().size(), 0);
    EXPECT_EQ(one["xaxis"].toObject()["nBins"].toInt(), n);
    EXPECT_EQ(one["data"].toArray().size(), n);
    EXPECT_EQ(one["data"].toArray()[1].toInt(), 2); // truncated
    EXPECT_EQ(one["UoM"].toString(), "keV");
    EXPECT_EQ(one["calibration"].toArray().size(), 3);

    const QJsonObject two = json(8, ENERGY_PSD);
    const CTHisto &psdE = histo(8, ENERGY_PSD);
    // In two dimensions the document has one x bin more than the axis, while y has just its own
    // bins; nBins and the sizes of the data arrays have to agree on this.
    EXPECT_EQ(two["xaxis"].toObject()["nBins"].toInt(), psdE.GetNbinsX() + 1);
    EXPECT_EQ(two["yaxis"].toObject()["nBins"].toInt(), psdE.GetNbinsY());
    EXPECT_EQ(two["data"].toArray().size(), psdE.GetNbinsX() + 1);
    EXPECT_EQ(two["data"].toArray()[0].toArray().size(), psdE.GetNbinsY());

    // The rate graph has no histogram behind it, so the document is written with an empty title
    // and no data.
    const QJsonObject graph = json(0, MCS);
    EXPECT_EQ(graph["title"].toString(), "");
    EXPECT_EQ(graph["data"].toArray().size(), 0);
}

TEST_F(SpectrumWritersTest, AutomaticWriteSkipsWhatTheRunCannotHaveAndLogsFailures) {
    // Saving is switched on for every plot type, so whatever is missing below was skipped because
    // of the run and not the settings.
    config.spectrumTypeSavingEnabled.fill(true);
    config.spectrumFileFormat.fill(SPECTRUM_TXT);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    // Channel -1 stands for all channels; of the 16, eight are on the board that has PSD.
    writer.AutomaticWrite(PSD, RAW, -1);
    EXPECT_EQ(QDir(out.path() + "/RAW").entryList(QDir::Files).size(), 8); // the PSD board only
    writer.AutomaticWrite(DELTA_T, FILTERED, -1);                          // SINGLES: no time of flight
    EXPECT_EQ(QDir(out.path() + "/FILTERED").entryList(QDir::Files).size(), 0);
    writer.AutomaticWrite(ENERGY_ENERGY, RAW, 0); // FILTERED only
    EXPECT_EQ(QDir(out.path() + "/RAW").entryList(QDir::Files).size(), 8);

    // A one-dimensional format asked for the rate graph, or a missing folder:
    // reported, and the program goes on.
    config.spectrumFileFormat[MCS] = SPECTRUM_IEC;
    // The failure has to end in the log and not in an exception, which would stop the test here.
    writer.AutomaticWrite(MCS, RAW, 0);
    EXPECT_EQ(log.count("Cannot save plot type 9"), 1);
    EXPECT_TRUE(writer.ButtonWrite(MCS, RAW, 0).startsWith("Cannot save plot type 9"));
    EXPECT_TRUE(writer.ButtonWrite(ENERGY, RAW, 99).startsWith("Cannot save spectrum: channel 99"));

    QDir(out.path() + "/UNFILTERED").removeRecursively();
    writer.AutomaticWrite(ENERGY, UNFILTERED, -1);
    // One error for each of the 16 channels: the first failure does not end the loop over the
    // others.
    EXPECT_EQ(log.count("Error opening file " + out.path() + "/UNFILTERED/"), 16);
    EXPECT_TRUE(writer.ButtonWrite(ENERGY, UNFILTERED, 3).startsWith("Error opening file "));
    EXPECT_TRUE(writer.ButtonWrite(PSD, RAW, 3).startsWith("Spectrum saved on file: " + out.path() + "/RAW/ch3@A_PSD"));
}

// TXT3 numbers its lines by the X bin width, which a two-dimensional plot has
// not: refused once for the plot type, with a log line and a pop-up, and the
// other plots are written. The run's outputs are then not whole; a save by
// button is no run output.
TEST_F(SpectrumWritersTest, ATwoDimensionalPlotIsRefusedAsTxt3AndTheOthersAreWritten) {
    config.spectrumTypeSavingEnabled.fill(true);
    config.spectrumFileFormat.fill(SPECTRUM_TXT3);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    // The failure flag is held outside the writer and outlives it, so it is cleared first; a
    // failure left by an earlier test would make the next check fail.
    RunOutputFailures::beginRun();
    // The button goes first, while the flag is still clear; after the automatic save the flag is
    // set and could no longer show that a button leaves it alone.
    EXPECT_TRUE(writer.ButtonWrite(ENERGY_PSD, RAW, 8).startsWith("Cannot save a two-dimensional plot"));
    EXPECT_FALSE(RunOutputFailures::any());
    writer.AutomaticWrite(ENERGY_PSD, RAW, -1);
    EXPECT_TRUE(RunOutputFailures::any());
    writer.AutomaticWrite(ENERGY, RAW, -1);
    // All channels were asked for, yet the refusal is logged once and shown once, not once per
    // channel.
    EXPECT_EQ(log.count("Cannot save a two-dimensional plot as TXT3"), 1);
    EXPECT_EQ(reports.count("POPUP:"), 1) << reports.toStdString();
    EXPECT_TRUE(reports.contains("error.spectrum.format")) << reports.toStdString();
    const QStringList written = QDir(out.path() + "/RAW").entryList(QDir::Files);
    // One energy file for each of the 16 channels, which shows that the refusal did not stop later
    // saves.
    EXPECT_EQ(written.size(), 16);
    EXPECT_TRUE(written.filter("E_PSD").isEmpty());
}

// CSV holds no one-dimensional spectrum: the empty files are kept, and the
// first of a writer (a run) is logged and reported once, for every plot
// type alike; two-dimensional plots say nothing.
TEST_F(SpectrumWritersTest, OneDimensionalSpectraAsCsvAreLeftEmptyAndSaidSoOnceARun) {
    config.spectrumTypeSavingEnabled.fill(true);
    config.spectrumFileFormat.fill(SPECTRUM_CSV);
    const QString notice = "One-dimensional spectra cannot be saved as CSV";
    for (int run = 0; run < 2; ++run) {
        // Reports are cleared each round but the log is not, so the log count below grows with the
        // run while the pop-up count stays at one.
        reports.clear();
        QDir(out.path() + "/RAW").removeRecursively();
        QDir(out.path()).mkpath("RAW");
        // The notice is given once per writer, so a new object each round is what lets it appear
        // again.
        CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
        // The two-dimensional plot goes first: the reports are still empty then, so any notice it
        // caused would show.
        writer.AutomaticWrite(ENERGY_PSD, RAW, -1);
        EXPECT_TRUE(reports.isEmpty()) << reports.toStdString();
        for (plotType_t p : {ENERGY, PSD, TIME_DISTRIBUTION})
            writer.AutomaticWrite(p, RAW, -1);
        EXPECT_EQ(log.count(notice), run + 1);
        EXPECT_EQ(reports.count("POPUP:"), 1) << reports.toStdString();
        EXPECT_TRUE(reports.contains(
            "POPUP:WARNING:services.handlers.popupoutputhandler.warning.spectrum.format.csv:" + notice))
            << reports.toStdString();
        const QFileInfoList written = QDir(out.path() + "/RAW").entryInfoList(QDir::Files);
        int empty = 0;
        for (const QFileInfo &file : written)
            empty += file.size() == 0 ? 1 : 0;
        // A lower bound, because PSD adds empty files of its own for the channels that have it.
        EXPECT_GE(empty, 16 * 2) << "energy and time of every channel";
        EXPECT_FALSE(written.isEmpty());
    }
}

// A label longer than a file name may be is cut: the channel's file is kept.
TEST_F(SpectrumWritersTest, ALongLabelIsCutToWhatAFileNameTakes) {
    config.spectrumTypeSavingEnabled.fill(true);
    config.spectrumFileFormat.fill(SPECTRUM_TXT);
    // 300 characters take 600 bytes in UTF-8, far over the 255 that a file name may have.
    config.GetDPPChannel(2)->label = QString(300, QChar(0x00E9)); // 2 bytes each
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    writer.AutomaticWrite(ENERGY, RAW, 2);
    writer.AutomaticWrite(ENERGY, RAW, 2); // the second name adds its number
    const QStringList written = QDir(out.path() + "/RAW").entryList(QDir::Files);
    ASSERT_EQ(written.size(), 2);
    for (const QString &name : written) {
        // The limit is in bytes, so the name is measured after encoding; counting characters would
        // let a name of up to twice the size pass.
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.startsWith(QString(10, QChar(0x00E9)))) << name.toStdString();
    }
    EXPECT_EQ(log.count("Error opening file"), 0);
}

} // namespace
