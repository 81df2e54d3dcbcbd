// The run's settings as they reach the main window: the cuts, rejections
// and calibrations of the project's settings file, and the controller's
// output and run-setting lines.
#include "PlotWindowFixture.h"

#include "analysis/DataProcess.h"
#include "root/CTHisto.h"

#include <QFile>

namespace {

using RunSettingsTest = PlotWindowFixture;


// Channel 0 of the first board gets an energy cut from 0 to 100 and a PSD
// cut whose edges are equal; the board enables pile-up rejection and sets
// the calibration's slope.
void addCutsToSettings(const std::string &path) {
    // ASSERT failures return only from this function, which must therefore be void; the calling
    // test still goes on to its own checks.
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    // Closed because the same QFile is opened again below, and QFile refuses to open a file that
    // is already open.
    file.close();
    const QString channel0 =
        QStringLiteral("<entry><key>SRV_PARAM_CH_TRG_HOLDOFF</key><value>800</value></entry>");
    // A replace without a match changes nothing and reports nothing, so a settings file that lost
    // this entry has to stop here.
    ASSERT_TRUE(text.contains(channel0));
    // This form of replace acts on each occurrence. The entry must be unique to channel 0, or
    // other channels would get the cuts too; the test checks channel 1 for that.
    text.replace(channel0,
                 channel0 + QStringLiteral(
                                "<entry><key>SW_PARAMETER_CH_ENERGYCUTENABLE</key><value>true</value></entry>"
                                "<entry><key>SW_PARAMETER_CH_ENERGYLOWCUT</key><value>0</value></entry>"
                                "<entry><key>SW_PARAMETER_CH_ENERGYHIGHCUT</key><value>100</value></entry>"
                                "<entry><key>SW_PARAMETER_CH_PSDCUTENABLE</key><value>true</value></entry>"
                                "<entry><key>SW_PARAMETER_CH_PSDLOWCUT</key><value>0</value></entry>"
                                "<entry><key>SW_PARAMETER_CH_PSDHIGHCUT</key><value>0</value></entry>"
                                "<entry><key>SW_PARAMETER_PARTICLE_DISC</key><value>0.25</value></entry>"));
    const QString board = QStringLiteral("<parameters>");
    // The position form changes just the first parameters block, the first board's. Board entries
    // nest a value within a value, unlike the channel entries above.
    text.replace(text.indexOf(board), board.size(),
                 board + QStringLiteral(
                             "<entry><key>SW_PARAM_CH_PUR_ENABLE</key><value><value>true</value></value></entry>"
                             "<entry><key>SW_PARAMETER_CH_ENERGY_CALIBRATION_P1</key><value><value>2</value></value></entry>"
                             "<entry><key>SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM</key><value><value>a.u.</value></value></entry>"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The QFile destructor closes the file on return, so the new text is on disk before the caller
    // loads the project.
    file.write(text.toUtf8());
}

TEST_F(RunSettingsTest, TheProjectsCutsRejectionsAndCalibrationReachTheStore) {
    // The edit has to come before the project line is sent, because that line makes the window
    // read the file.
    addCutsToSettings(dir.file(".merovix/settings.xml"));
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Configuration loaded"));
    const DataProcessCh &ch0 = DataProcess::i()->channelRecords[0];
    EXPECT_TRUE(ch0.cuts[CUT_ENERGY].apply);
    // Edges 0 and 100 differ, so both count as defined, even though the low one is zero.
    EXPECT_TRUE(ch0.cuts[CUT_ENERGY].lowDefined && ch0.cuts[CUT_ENERGY].highDefined);
    EXPECT_EQ(ch0.cuts[CUT_ENERGY].high, 100.0);
    EXPECT_TRUE(ch0.cuts[CUT_PSD].apply);
    // Edges 0 and 0 are equal, so neither counts as defined, while the cut itself stays switched
    // on.
    EXPECT_FALSE(ch0.cuts[CUT_PSD].lowDefined || ch0.cuts[CUT_PSD].highDefined);
    EXPECT_FALSE(DataProcess::i()->channelRecords[1].cuts[CUT_ENERGY].apply);
    EXPECT_EQ(ch0.psdThreshold, 0.25);
    // Channels 0 and 7 are the ends of the first board's eight, so a board-level entry has to
    // reach the whole range.
    for (unsigned ch : {0u, 7u}) {
        EXPECT_TRUE(DataProcess::i()->channelRecords[ch].rejections[REJ_PILEUP]) << ch;
        EXPECT_FALSE(DataProcess::i()->channelRecords[ch].rejections[REJ_SATURATION]) << ch;
        // With slope 2 and no offset, 10 becomes 2 * 10 = 20. This asks the histogram, so it shows
        // the calibration got past the channel record.
        EXPECT_EQ(DataProcess::i()->GetHisto(ch, ENERGY)->getConvertedValue(10.0, AXIS_X), 20.0);
    }
    EXPECT_EQ(DataProcess::i()->channelRecords[0].energyCalibration.unit, "a.u.");
    EXPECT_TRUE(logText().contains("Cuts and rejections loaded"));
}

TEST_F(RunSettingsTest, OutputLinesAreStoredAsTheyCome) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    // The values mix accepted and unusual spellings: TRUE in capitals counts as true, yes does
    // not. ENERGYFORMATLIST comes twice, so the second line has to undo part of the first.
    for (const char *line : {
             "SET:::RUNID:run 9", "SET:::AUTOINCREMENTRUNID:TRUE", "SET:::SAVERAW:true",
             "SET:::SAVEFILTERED:yes", "SET:::FILEFORMATLIST:root", "SET:::SAVINGOPTIONLIST:SINGLEFILE",
             "SET:::ENERGYFORMATLIST:BOTH", "SET:::ENERGYFORMATLIST:CALIB", "SET:::FILESIZE:1.5",
             "SET:::FILEFORMATSPECTRUM_MCS:N42", "SET:::FILEFORMATSPECTRUM_ENERGY:XYZ",
             "SET:::SPECTRUMTYPEEVENTSAVINGENABLED_PSD:true", "SET:::SPECTRAAUTOMATICSAVEPERIOD:abc",
             "SET:::SAVESPECTRAONSTOP:true", "SET:::PDFREPORT:true",
             "SET:::OUTPUTDATAFOLDER:/data/run:1", "SET:::DATASOCKET:false"})
        send(line);
    send("SET:::LIMITEDFILESIZE:true"); // the last line: all before it are stored
    // A reference to the shared object, not a copy, so the wait below sees the field change when
    // the line is handled.
    const Configuration &c = *Configuration::i();
    ASSERT_TRUE(waitUntil([&] { return c.limitedFileSize; }));
    EXPECT_EQ(c.runId, "run 9");
    EXPECT_TRUE(c.autoIncrementRunId);
    EXPECT_TRUE(c.saveRaw);
    EXPECT_FALSE(c.saveFiltered);
    // Lower-case root is not a known name; the value comes from the default, and the log check
    // below tells this from a match.
    EXPECT_EQ(c.fileFormatList, LIST_ROOT);
    EXPECT_EQ(c.savingOptionList, SINGLEFILE);
    // BOTH was followed by CALIB: the later line replaces the earlier one, leaving calibrated
    // energy alone.
    EXPECT_FALSE(c.saveAdcEnergy);
    EXPECT_TRUE(c.saveCalibratedEnergy);
    EXPECT_EQ(c.fileSize, 1.5);
    EXPECT_EQ(c.spectrumFileFormat[MCS], SPECTRUM_N42);
    // The unknown format XYZ ends as text.
    EXPECT_EQ(c.spectrumFileFormat[ENERGY], SPECTRUM_TXT);
    EXPECT_TRUE(c.spectrumTypeSavingEnabled[PSD]);
    // A period that is not a number is stored as 0.
    EXPECT_EQ(c.spectraAutomaticSavePeriod, 0.0);
    EXPECT_TRUE(c.saveSpectraOnStop);
    EXPECT_TRUE(c.pdfReport);
    // The value keeps its own colon: the line is not cut at each one.
    EXPECT_EQ(c.outputPath.path(), "/data/run:1");
    const QString log = logText();
    EXPECT_TRUE(log.contains("Unknown value 'rootfor listOutputType. Using default 'ROOT'."));
    // Unchanged: the server is neither created nor destroyed.
    EXPECT_FALSE(log.contains("DataSocketSender"));
}

TEST_F(RunSettingsTest, TheRunningModeLineChoosesTheDataSource) {
    build();
    ASSERT_TRUE(reaches("Idle"));
    send(projectLine().toStdString());
    ASSERT_TRUE(reaches("Configuration loaded"));
    // Mode names are case-sensitive, so this line is only logged. Lines are handled in order, so
    // its warning is in the log once the next line has led to Connecting.
    send("SET:::RUNNINGMODE:online"); // not a name of the table
    send("SET:::RUNNINGMODE:ONLINE");
    ASSERT_TRUE(reaches("Connecting"));
    EXPECT_TRUE(sent().contains("SETRUNMODE:ONLINE"));
    EXPECT_TRUE(logText().contains("Unknown value 'online' for runningMode"));
}

} // namespace
