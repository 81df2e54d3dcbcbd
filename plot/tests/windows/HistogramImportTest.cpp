// Spectrum files read back through the run-state machine as the controller
// drives it: an imported spectrum, a sum of spectra and a recorded run's
// spectrum, with their report lines, the import board they build and the
// counts they leave; and the failures with their texts.
#include "PlotWindowFixture.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "output/CSpectrumOutput.h"
#include "output/Cn42Spectrum.h"
#include "root/CTHisto.h"

namespace {

constexpr unsigned long long kPsPerSecond = 1000000000000ull;

class SpectrumImportTest : public PlotWindowFixture {
protected:
    void SetUp() override {
        build();
        ASSERT_TRUE(reaches("Idle"));
    }
    QString write(const QString &name, const QByteArray &text) {
        const QString path = QString::fromStdString(dir.file(name.toStdString()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // The import's report lines from the command on; waits for its outcome.
    QStringList import(const QString &command) {
        const int before = static_cast<int>(sent().size());
        send(command.toStdString());
        EXPECT_TRUE(waitUntil([&] {
            const QStringList now = sent();
            return now.size() > before && now.last().startsWith("IMPORTED_SPECTRUM:");
        })) << command.toStdString();
        return sent().mid(before);
    }
    void clearProject() {
        send("SET:::PROJECTFOLDER:NULL");
        ASSERT_TRUE(reaches("Idle"));
    }
    static double bin(plotType_t plot, int b) {
        return DataProcess::i()->GetHisto(0, plot)->GetBinContent(RAW, b, 0);
    }
    static unsigned long long realTimePs() { return Statistics::i()->channels[0].timetagOut.now; }
};

QStringList calibrationLines() {
    return {"SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0",
            "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1",
            "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0",
            "SET:-1--1--1:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV"};
}

// An energy spectrum builds the one-channel import board, reports its
// binning and calibration and fills the board's histogram; the same
// spectrum saved again as N42 opens again after the project is cleared.
TEST_F(SpectrumImportTest, AnEnergySpectrumFillsTheImportBoardAndItsN42CopyOpensAgain) {
    // Counts of bins 3 and 4, the last line is the overflow.
    const QString tka = write("s.TKA", "90\n100\n5\n7\n0\n");
    QStringList lines = import("IMPORT_SPECTRUM:ENERGY:" + tka);
    EXPECT_EQ(lines, QStringList{"SET:-1--1--1::SW_PARAMETER_ENERGYIMPORTBINCOUNT:5"} +
                         calibrationLines() + QStringList{"IMPORTED_SPECTRUM:TRUE"});
    EXPECT_EQ(window->statusText(), "Import spectrum");
    const Configuration &configuration = *Configuration::i();
    ASSERT_EQ(configuration.GetNumberOfBoards(), 1u);
    const DPPBoard &board = *configuration.GetBoard(0);
    EXPECT_EQ(board.label, "Import");
    EXPECT_EQ(board.univocalId, DPPBoard::PSEUDO_BOARD_ID);
    EXPECT_EQ(board.channelCount, 1u);
    EXPECT_EQ(board.firmwareType, FW_UNDEF);
    EXPECT_EQ(board.e2dBins, 128);
    EXPECT_EQ(configuration.runningMode, IMPORTED_SPECTRA);
    EXPECT_EQ(configuration.coincidenceMode, SINGLES);
    EXPECT_EQ(configuration.GetChannel(0)->energyBins, 5);
    EXPECT_TRUE(configuration.GetChannel(0)->enabled);
    EXPECT_EQ(bin(ENERGY, 3), 5);
    EXPECT_EQ(bin(ENERGY, 4), 7);
    EXPECT_EQ(realTimePs(), 100 * kPsPerSecond);
    // The imported spectrum is shown in its own window.
    EXPECT_NE(window->getPlotWindows()[0].window, nullptr);

    Statistics::i()->runStartTime = QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0));
    const QString n42 = QString::fromStdString(dir.file("s.n42"));
    Cn42Spectrum(0, RAW).WriteXMLN42File(n42);
    clearProject();
    EXPECT_EQ(Configuration::i()->GetNumberOfBoards(), 0u);

    lines = import("IMPORT_SPECTRUM:ENERGY:" + n42);
    EXPECT_EQ(lines.last(), "IMPORTED_SPECTRUM:TRUE");
    EXPECT_EQ(configuration.GetChannel(0)->energyBins, 5);
    EXPECT_EQ(bin(ENERGY, 2), 0);
    EXPECT_EQ(bin(ENERGY, 3), 5);
    EXPECT_EQ(bin(ENERGY, 4), 7);
    EXPECT_EQ(realTimePs(), 100 * kPsPerSecond);
}

// Only energy axes report a calibration; a time difference or a 2D plot
// builds the two-channel board in ONE2ALL mode.
TEST_F(SpectrumImportTest, EachPlotTypeBuildsItsBoardAndReportsItsBinning) {
    const struct {
        const char *plot;
        const char *file;
        QByteArray text;
        QStringList binning;
        bool calibration;
        unsigned channels;
        firmwareType_t firmware;
    } cases[] = {
        {"PSD", "p.txt", "1\n2\n3\n", {"SET:-1--1--1::SW_PARAMETER_PSDBINCOUNT:3"}, false, 1, DPP_PSD},
        {"DELTA_T", "t.txt", "1\n2\n3\n", {"SET:-1--1--1::SW_PARAMETER_DIFFERENCE_BINCOUNT:3"}, false, 2,
         FW_UNDEF},
        // A count-rate graph has no bin count to report.
        {"MCS", "g.csv", QByteArray("t").append(QByteArray(";r").repeated(20)) + "\n" +
                             QByteArray("1").append(QByteArray(";2").repeated(20)) + "\n",
         {}, false, 1, FW_UNDEF},
        {"ENERGY_PSD", "e.csv", "1;2;3\n4;5;6\n7;8;9\n",
         {"SET:-1--1--1::SW_PARAMETER_E2D_BINCOUNT:3", "SET:-1--1--1::SW_PARAMETER_PSD2D_BINCOUNT:3"}, true, 2,
         DPP_PSD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plot);
        const QStringList lines =
            import(QStringLiteral("IMPORT_SPECTRUM:%1:%2").arg(c.plot, write(c.file, c.text)));
        EXPECT_EQ(lines, c.binning + (c.calibration ? calibrationLines() : QStringList()) +
                             QStringList{"IMPORTED_SPECTRUM:TRUE"});
        const Configuration &configuration = *Configuration::i();
        ASSERT_EQ(configuration.GetNumberOfBoards(), 1u);
        EXPECT_EQ(configuration.GetBoard(0)->channelCount, c.channels);
        EXPECT_EQ(configuration.GetBoard(0)->firmwareType, c.firmware);
        EXPECT_EQ(configuration.coincidenceMode, c.channels == 2 ? ONE2ALL : SINGLES);
        EXPECT_EQ(configuration.GetChannel(0)->GetLabel(), "Spectrum");
        clearProject();
    }
}

TEST_F(SpectrumImportTest, AFailedImportReportsItsPopupAndStaysInTheState) {
    const struct {
        QString command;
        const char *popup;
    } cases[] = {
        {"IMPORT_SPECTRUM:ENERGY:" + QString::fromStdString(dir.file("missing.TKA")),
         "POPUP:ERROR:services.handlers.popupoutputhandler.error.spectrum.open:Error opening spectrum file"},
        {"IMPORT_SPECTRUM:ENERGY_PSD:" + write("flat.txt", "1\n2\n"),
         "POPUP:ERROR:services.handlers.popupoutputhandler.error.spectrum.incompatible:Expected a 2D "
         "spectrum, trying to read an unsupported 2D spectrum file format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(import(c.command), (QStringList{c.popup, "IMPORTED_SPECTRUM:FALSE"}));
        EXPECT_EQ(window->statusText(), "Import spectrum: ERROR");
        clearProject();
    }
}

// The sum adds counts and times; its binning line is the energy's even
// after an import of another plot type.
TEST_F(SpectrumImportTest, TwoSpectraSumIntoTheImportChannel) {
    import("IMPORT_SPECTRUM:PSD:" + write("p.txt", "1\n2\n3\n"));
    clearProject();
    write("a.TKA", "90\n100\n5\n7\n0\n");
    write("b.TKA", "45\n50\n1\n2\n3\n");
    const QStringList lines =
        import(QStringLiteral("IMPORT_SPECTRASUM:2:a.TKA:b.TKA:") + QString::fromStdString(dir.path()));
    EXPECT_EQ(lines, QStringList{"SET:-1--1--1::SW_PARAMETER_ENERGYIMPORTBINCOUNT:5"} +
                         calibrationLines() + QStringList{"IMPORTED_SPECTRUM:TRUE"});
    EXPECT_EQ(window->statusText(), "Import and sum spectra");
    const Configuration &configuration = *Configuration::i();
    EXPECT_EQ(configuration.GetChannel(0)->GetLabel(), "SpectraSum");
    EXPECT_EQ(configuration.GetBoard(0)->firmwareType, FW_UNDEF);
    EXPECT_EQ(bin(ENERGY, 3), 6);
    EXPECT_EQ(bin(ENERGY, 4), 9);
    EXPECT_EQ(bin(ENERGY, 5), 3); // the overflows add up too
    EXPECT_EQ(realTimePs(), 150 * kPsPerSecond);
}

// Bin counts that differ, or calibrations that differ in one coefficient.
TEST_F(SpectrumImportTest, IncompatibleSpectraDoNotSum) {
    const QByteArray txt3Times = "RealTime = 0:0:1.0\nLiveTime = 0:0:1.0\n0 5 0\n";
    write("a.TKA", "90\n100\n5\n7\n0\n");
    write("c.TKA", "90\n100\n5\n7\n8\n0\n");
    write("x.txt3", "C0 = 0; C1 = 1; C2 = 0; unit = keV\n" + txt3Times);
    write("y.txt3", "C0 = 0; C1 = 2; C2 = 0; unit = keV\n" + txt3Times);
    for (const char *files : {"a.TKA:c.TKA", "x.txt3:y.txt3"}) {
        SCOPED_TRACE(files);
        const QStringList lines = import(QStringLiteral("IMPORT_SPECTRASUM:2:%1:%2")
                                             .arg(files, QString::fromStdString(dir.path())));
        EXPECT_EQ(lines, (QStringList{"POPUP:ERROR:services.handlers.popupoutputhandler.error."
                                      "spectrasum.incompatible:Cannot open and sum spectra. "
                                      "Incompatible binning and/or calibration coefficient",
                                      "IMPORTED_SPECTRUM:FALSE"}));
        EXPECT_EQ(window->statusText(), "Import and sum spectra: ERROR");
        EXPECT_EQ(Configuration::i()->GetNumberOfBoards(), 0u);
        clearProject();
    }
}

// No file to sum: an empty import board, and nothing read.
TEST_F(SpectrumImportTest, ASumOfNoFilesBuildsAnEmptyImport) {
    const QStringList lines =
        import(QStringLiteral("IMPORT_SPECTRASUM:0:") + QString::fromStdString(dir.path()));
    EXPECT_EQ(lines.first(), "SET:-1--1--1::SW_PARAMETER_ENERGYIMPORTBINCOUNT:0");
    EXPECT_EQ(lines.last(), "IMPORTED_SPECTRUM:TRUE");
    clearProject();
}

// A recorded run's spectrum, saved by our writer into the run folder, is
// read back when the run loads; a missing one fails with its pop-up.
TEST_F(SpectrumImportTest, ARecordedRunsSpectrumLoadsWithTheRun) {
    // Recorded spectra and no board connected: the data-source panel
    // chooses offline spectra by itself.
    QDir(QString::fromStdString(dir.path())).mkpath("DAQ/run1/RAW");
    QFile recorded(QString::fromStdString(dir.file("DAQ/run1/RAW/ch@Lab-PHA_EspectrumR_run1.txt")));
    ASSERT_TRUE(recorded.open(QIODevice::WriteOnly));
    recorded.close();
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Offline - spectra: idle"));
    Configuration &configuration = *Configuration::i();
    configuration.offlineRunName = "run1";
    emit window->setOfflineRunName();
    ASSERT_TRUE(waitUntil([&] { return sent().contains("SETOFFLINERUN:run1"); }));

    configuration.offlinePlotType = ENERGY;
    configuration.offlineFilterLevel = RAW;
    configuration.offlineChannel = configuration.GetChannel(0)->GetName();
    configuration.spectrumFileFormat[ENERGY] = SPECTRUM_TKA;
    CTHisto &energy = *DataProcess::i()->GetHisto(0, ENERGY);
    energy.SetBinContent(RAW, 3, 40);
    QDir(QString::fromStdString(dir.path())).mkpath("DAQ/run1/RAW");
    const QString saved =
        CSpectrumOutput(QString::fromStdString(dir.file("DAQ/run1")), "run1").ButtonWrite(ENERGY, RAW, 0);
    ASSERT_TRUE(saved.startsWith("Spectrum saved on file: ")) << saved.toStdString();
    configuration.offlineSpectrumFile = QFileInfo(saved.mid(saved.indexOf(": ") + 2)).fileName();
    energy.ResetAll();

    send("COMMIT_COMPLETE");
    ASSERT_TRUE(reaches("Offline - spectra: run loaded"));
    EXPECT_EQ(bin(ENERGY, 3), 40);

    configuration.offlineSpectrumFile = "missing.TKA";
    emit window->setOfflineRunName();
    ASSERT_TRUE(reaches("Loading offline run configuration"));
    send("COMMIT_COMPLETE");
    ASSERT_TRUE(reaches("Offline - spectra: ERROR"));
    EXPECT_TRUE(waitUntil([&] {
        return sent().contains("POPUP:ERROR:services.handlers.popupoutputhandler.error.spectrum.open:"
                               "Error opening spectrum file");
    }));
}

} // namespace
