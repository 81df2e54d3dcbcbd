/*
 * Checks the lines that CommandSTDout reports to the controller. The fixture replaces the writer
 * with a sink that collects bytes and installs a Configuration with two boards, since the static
 * report functions find board ids there by index. Tests call a report function and compare the
 * resulting lines, the captured log or both. One test passes reported SET lines to a StdInThread,
 * so that writing and reading are held to the same format. The last test does without the fixture
 * and puts a real pipe in place of standard output.
 */
#include "LogCapture.h"
#include "StdInHarness.h"

#include "common/CalibrationCoefficient.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A board with the given id, label and channel labels; the analog slots with
// a probe list decide where its digital traces stand.
DPPBoard *makeBoard(int index, const QString &id, const QString &label,
                    const QStringList &channelLabels, int analogSlotsWithProbes) {
    DPPBoard::AnalogProbeLists analog;
    // Slots from 0 up get a probe list and the others stay empty: with 2, slots 0 and 1 are
    // filled; with 1, only slot 0.
    for (int slot = 0; slot < analogSlotsWithProbes; ++slot)
        analog[slot] = {1, 2};
    // Derived from the labels, so the channel count and the label list cannot disagree.
    const auto count = static_cast<unsigned>(channelLabels.size());
    return new DPPBoard(true, true, index, count, label, QStringLiteral("SIMT8PSD"),
                        QStringLiteral("100"), id, 14, 14, analog, {}, {}, {}, 1024, 1024, 1024,
                        0.0, 100.0, -50.0, 50.0, 256, 256, 256, 1000, 1, false, 15, 2000, 0,
                        DPP_PSD, 4, 5, 6, 1, 2, 3, {}, {}, {}, {}, channelLabels, {}, {}, {});
}

// Sets up a report channel whose output stays in memory. The sink and the configuration are
// installed through static functions and point into this object, so the destructor has to withdraw
// both before the members go away.
class ReportChannel : public ::testing::Test {
protected:
    ReportChannel() {
        // Installed before the reporter exists, because creating the reporter already writes the
        // ready sign "*". The bytes are kept even when the sink is told to report failure.
        CommandSTDout::setSink([this](const QByteArray &bytes) {
            output += bytes;
            return sinkWorks;
        });
        // Makes the member the configuration that the static report functions consult. Boards can
        // still be added afterwards, since only its address is handed over.
        Configuration::initialize_i(&configuration);
        configuration.AddBoardAndChannels(
            makeBoard(0, QStringLiteral("AB12"), QStringLiteral("Alpha"), {"a0", "a1"}, 2));
        // The two boards differ in id, label, channel count and number of analog slots, so a
        // report that picks the wrong board or confuses a label with an id gives a different line.
        configuration.AddBoardAndChannels(
            makeBoard(1, QStringLiteral("CD34"), QStringLiteral("Beta"), {"b0", "b1", "b2"}, 1));
        reporter = std::make_unique<CommandSTDout>();
    }
    // The reporter goes first, while its sink is still in place. Then the configuration pointer is
    // cleared before the member it points to is destroyed, and the sink is removed because it
    // captures `this`.
    ~ReportChannel() override {
        reporter.reset();
        Configuration::initialize_i(nullptr);
        CommandSTDout::setSink({});
    }

    // The lines written after the ready sign.
    QStringList linesAfterStar() const {
        // Drops the ready sign and one final line end, then splits: "*A\nB\n" becomes "A\nB" and
        // so the list A, B. Without the chop the list would end with an empty string.
        QByteArray text = output.mid(1);
        if (text.endsWith('\n'))
            text.chop(1);
        // Splitting an empty string yields one empty string, which would make "nothing was sent"
        // look like a blank line.
        return text.isEmpty() ? QStringList() : QString::fromUtf8(text).split('\n');
    }

    // Runs one report and returns only its lines. The output is reset to a bare "*", which
    // linesAfterStar strips again, so earlier reports, and the real ready sign, do not count.
    QStringList linesOf(const std::function<void()> &report) {
        output = QByteArrayLiteral("*");
        report();
        return linesAfterStar();
    }

    QByteArray output;
    // What the sink returns to the writer; false imitates a failed write.
    bool sinkWorks = true;
    Configuration configuration;
    // Held by pointer so that it can be created after the sink is set and destroyed before the
    // sink is removed.
    std::unique_ptr<CommandSTDout> reporter;
};

TEST_F(ReportChannel, ReadySignHasNoLineEndSoTheFirstReportFollowsIt) {
    EXPECT_EQ(output, QByteArrayLiteral("*"));
    // The controller therefore sees the ready sign and the first report as one line of text, with
    // the star in front.
    CommandSTDout::startAcquisition();
    EXPECT_EQ(output, QByteArrayLiteral("*START_ACQUISITION\n"));
}

// Fixes the exact text of each report. An empty expectation means that nothing is sent, as for a
// cut on CUT_TOF or an MCS bin count. Board -1 stands for the virtual channel: cuts then name the
// pseudo board "-1--1--1", while bin counts leave the board field empty and mostly use keys of
// their own.
TEST_F(ReportChannel, GoldenLinesOfEveryBuilder) {
    const struct {
        const char *what;
        // The lambdas capture nothing and run only when the loop reaches their row, by which time
        // the fixture has its boards installed.
        std::function<void()> report;
        // Cut edges carry six significant digits, so 1234567 is sent as 1.23457e+06 and 0.00001 as
        // 1e-05. Energy bins of a real channel go out by name: 4096 gives BINS_4096, while 1000
        // has no name and leaves the value empty, though the line is still sent. The other counts
        // are plain numbers. DIGITAL_TRACE_1 on board 1 is reported as 2, which depends on that
        // board having one analog slot with probes.
        QStringList expected;
    } cases[] = {
        {"trace", [] { CommandSTDout::setTrace(1, DIGITAL_TRACE_1, 7); }, {"SETTRACE:CD34:2:7"}},
        {"trace analog",
         [] { CommandSTDout::setTrace(0, ANALOG_TRACE_1, 3); },
         {"SETTRACE:AB12:1:3"}},
        {"cut enable",
         [] { CommandSTDout::applyCut(CUT_ENERGY, 0, 1, true); },
         {"SET:AB12:1:SW_PARAMETER_CH_ENERGYCUTENABLE:true"}},
        {"psd cut enable",
         [] { CommandSTDout::applyCut(CUT_PSD, 1, 2, false); },
         {"SET:CD34:2:SW_PARAMETER_CH_PSDCUTENABLE:false"}},
        {"time cut enable",
         [] { CommandSTDout::applyCut(CUT_TIME, 1, 0, true); },
         {"SET:CD34:0:SW_PARAMETER_CH_TIMECUTENABLE:true"}},
        {"tof cut enable", [] { CommandSTDout::applyCut(CUT_TOF, 1, 0, true); }, {}},
        {"virtual channel cut",
         [] { CommandSTDout::applyCut(CUT_ENERGY, -1, 0, true); },
         {"SET:-1--1--1:0:SW_PARAMETER_CH_ENERGYCUTENABLE:true"}},
        {"energy low",
         [] { CommandSTDout::defineCut(CUT_ENERGY, CUT_LOW, 0, 1, 1234567); },
         {"SET:AB12:1:SW_PARAMETER_CH_ENERGYLOWCUT:1.23457e+06"}},
        {"energy high",
         [] { CommandSTDout::defineCut(CUT_ENERGY, CUT_HIGH, 0, 1, 250); },
         {"SET:AB12:1:SW_PARAMETER_CH_ENERGYHIGHCUT:250"}},
        {"psd low",
         [] { CommandSTDout::defineCut(CUT_PSD, CUT_LOW, 1, 0, 0.00001); },
         {"SET:CD34:0:SW_PARAMETER_CH_PSDLOWCUT:1e-05"}},
        {"psd high",
         [] { CommandSTDout::defineCut(CUT_PSD, CUT_HIGH, 1, 0, 0.75); },
         {"SET:CD34:0:SW_PARAMETER_CH_PSDHIGHCUT:0.75"}},
        {"time low",
         [] { CommandSTDout::defineCut(CUT_TIME, CUT_LOW, 1, 2, -12.5); },
         {"SET:CD34:2:SW_PARAMETER_CH_TIMELOWCUT:-12.5"}},
        {"time high",
         [] { CommandSTDout::defineCut(CUT_TIME, CUT_HIGH, 1, 2, 123456); },
         {"SET:CD34:2:SW_PARAMETER_CH_TIMEHIGHCUT:123456"}},
        {"tof edge", [] { CommandSTDout::defineCut(CUT_TOF, CUT_HIGH, 1, 2, 1); }, {}},
        {"virtual channel cut edge",
         [] { CommandSTDout::defineCut(CUT_ENERGY, CUT_HIGH, -1, 0, 900); },
         {"SET:-1--1--1:0:SW_PARAMETER_CH_ENERGYHIGHCUT:900"}},
        {"energy bins not in table",
         [] { CommandSTDout::setBinCount(ENERGY, 0, 1, 1000); },
         {"SET:AB12:1:SRV_PARAM_CH_SPECTRUM_NBINS:"}},
        {"energy bins",
         [] { CommandSTDout::setBinCount(ENERGY, 0, 1, 4096); },
         {"SET:AB12:1:SRV_PARAM_CH_SPECTRUM_NBINS:BINS_4096"}},
        {"virtual energy bins",
         [] { CommandSTDout::setBinCount(ENERGY, -1, -1, 4096); },
         {"SET::-1:VIRTUALCHANNELEBIN:4096"}},
        {"psd bins",
         [] { CommandSTDout::setBinCount(PSD, 1, 0, 512); },
         {"SET:CD34:0:SW_PARAMETER_PSDBINCOUNT:512"}},
        {"virtual psd bins",
         [] { CommandSTDout::setBinCount(PSD, -1, -1, 512); },
         {"SET::-1:VIRTUALCHANNELPSDBIN:512"}},
        {"time bins",
         [] { CommandSTDout::setBinCount(TIME_DISTRIBUTION, 1, 0, 300); },
         {"SET:CD34:0:SW_PARAMETER_DISTRIBUTION_BINCOUNT:300"}},
        {"virtual time bins",
         [] { CommandSTDout::setBinCount(TIME_DISTRIBUTION, -1, -1, 300); },
         {"SET::-1:VIRTUALCHANNELTBIN:300"}},
        {"tof bins",
         [] { CommandSTDout::setBinCount(DELTA_T, 0, 0, 400); },
         {"SET:AB12:0:SW_PARAMETER_DIFFERENCE_BINCOUNT:400"}},
        {"virtual tof bins",
         [] { CommandSTDout::setBinCount(DELTA_T, -1, -1, 400); },
         {"SET::-1:VIRTUALCHANNELTOFBIN:400"}},
        {"psd2d bins",
         [] { CommandSTDout::setBinCount(ENERGY_PSD, 0, 0, 64); },
         {"SET:AB12:0:SW_PARAMETER_PSD2D_BINCOUNT:64"}},
        {"virtual psd2d bins",
         [] { CommandSTDout::setBinCount(ENERGY_PSD, -1, -1, 64); },
         {"SET::-1:VIRTUALCHANNELPSD2DBIN:64"}},
        {"e2d bins",
         [] { CommandSTDout::setBinCount(ENERGY_ENERGY, 0, 0, 128); },
         {"SET:AB12:0:SW_PARAMETER_E2D_BINCOUNT:128"}},
        {"virtual e2d bins",
         [] { CommandSTDout::setBinCount(ENERGY_ENERGY, -1, -1, 128); },
         {"SET::-1:VIRTUALCHANNELE2DBIN:128"}},
        {"tof2d bins",
         [] { CommandSTDout::setBinCount(TOF_ENERGY, 0, 0, 32); },
         {"SET:AB12:0:SW_PARAMETER_TOF2D_BINCOUNT:32"}},
        {"virtual tof2d bins",
         [] { CommandSTDout::setBinCount(TOF_ENERGY, -1, -1, 32); },
         {"SET::-1:SW_PARAMETER_TOF2D_BINCOUNT:32"}},
        {"mcs bins", [] { CommandSTDout::setBinCount(MCS, 0, 0, 32); }, {}},
        {"coincidence",
         [] { CommandSTDout::setCoincidenceMode(ONE2ALL); },
         {"SET:::COINCIDENCEMODE:ONE2ALL"}},
        {"coincidence without name",
         [] { CommandSTDout::setCoincidenceMode(static_cast<coincidenceMode_t>(9)); },
         {"SET:::COINCIDENCEMODE:"}},
        {"event building",
         [] { CommandSTDout::setEventBuildingMode(ADDBACK); },
         {"SET:::EVTBLDMODE:ADDBACK"}},
        {"no event building",
         [] { CommandSTDout::setEventBuildingMode(EVTBLD_NONE); },
         {"SET:::EVTBLDMODE:NONE"}},
        {"online",
         [] { CommandSTDout::setDataSource(ONLINE, OFFLINE_LIST); },
         {"SETRUNMODE:ONLINE"}},
        {"offline buffers",
         [] { CommandSTDout::setDataSource(OFFLINE, OFFLINE_BUFFERS); },
         {"SETRUNMODE:OFFLINE_BUFFERS"}},
        {"offline list",
         [] { CommandSTDout::setDataSource(OFFLINE, OFFLINE_LIST); },
         {"SETRUNMODE:OFFLINE_LIST"}},
        {"offline spectra",
         [] { CommandSTDout::setDataSource(OFFLINE, OFFLINE_SPECTRA); },
         {"SETRUNMODE:OFFLINE_SPECTRA"}},
        {"offline none", [] { CommandSTDout::setDataSource(OFFLINE, OFFLINE_NONE); }, {}},
        {"imported list",
         [] { CommandSTDout::setDataSource(IMPORTED_LIST, OFFLINE_NONE); },
         {"SETRUNMODE:null"}},
        {"failure", [] { CommandSTDout::setDataSource_Failure(); }, {"SETRUNMODE:FAILURE"}},
        {"run name",
         [] { CommandSTDout::setOfflineRunName(QStringLiteral("run_7")); },
         {"SETOFFLINERUN:run_7"}},
        {"realtime", [] { CommandSTDout::setOfflineRealtime(true); }, {"SETOFFLINEREALTIME:true"}},
        {"not realtime",
         [] { CommandSTDout::setOfflineRealtime(false); },
         {"SETOFFLINEREALTIME:false"}},
        {"list level",
         [] { CommandSTDout::setOfflineListLevel(QStringLiteral("FILTERED")); },
         {"SETOFFLINELISTLEVEL:FILTERED"}},
        {"spectrum type",
         [] { CommandSTDout::setOfflineSpectrumType(QStringLiteral("PSD")); },
         {"SETOFFLINESPECTRUMTYPE:PSD"}},
        {"board and channel",
         [] {
             // Labels are translated to the id and the channel number: "Beta" is board CD34, and
             // "b2" is the third of its labels, hence 2.
             CommandSTDout::setOfflineSpectrumBrdCh(QStringLiteral("Beta"), QStringLiteral("b2"));
         },
         {"SETOFFLINESPECTRUMBRDCH:CD34:2"}},
        {"unknown board and channel",
         [] {
             // An unknown board label still sends a line, with the pseudo board and channel 0,
             // even though a channel "b2" exists on the other board.
             CommandSTDout::setOfflineSpectrumBrdCh(QStringLiteral("Nope"), QStringLiteral("b2"));
         },
         {"SETOFFLINESPECTRUMBRDCH:-1--1--1:0"}},
        {"start", [] { CommandSTDout::startAcquisition(); }, {"START_ACQUISITION"}},
        {"stop", [] { CommandSTDout::stopAcquisition(); }, {"STOP_ACQUISITION"}},
        {"end analysis", [] { CommandSTDout::endAnalysis(); }, {"END_ANALYSIS"}},
        {"end of run", [] { CommandSTDout::endProcessing(); }, {"END_OF_RUN"}},
        {"information",
         [] { CommandSTDout::forwardPopup(QMessageBox::Information, "a.b", "Run saved"); },
         {"POPUP:INFORMATION:a.b:Run saved"}},
        {"warning",
         [] { CommandSTDout::forwardPopup(QMessageBox::Warning, "a.w", "Careful"); },
         {"POPUP:WARNING:a.w:Careful"}},
        {"critical with colons",
         [] { CommandSTDout::forwardPopup(QMessageBox::Critical, "a.e", "Cannot open C:/x:y"); },
         {"POPUP:ERROR:a.e:Cannot open C:/x:y"}},
        {"question", [] { CommandSTDout::forwardPopup(QMessageBox::Question, "a.q", "?"); }, {}},
        {"no icon", [] { CommandSTDout::forwardPopup(QMessageBox::NoIcon, "a.n", "-"); }, {}},
        {"imported spectrum",
         [] { CommandSTDout::importedSpectrum(true); },
         {"IMPORTED_SPECTRUM:TRUE"}},
        {"imported list failed",
         [] { CommandSTDout::importedList(false); },
         {"IMPORTED_LIST:FALSE"}},
        {"imported list info",
         [] {
             // The elements of a list are joined by '-', so {4, 2} becomes 4-2, and flags are
             // written in upper case. Empty lists keep their colons, as the next row shows, so the
             // number of fields stays the same.
             CommandSTDout::setImportedListInfo(2, {4, 2}, true, false, {false, true}, {14, 12},
                                                {15, 15});
         },
         {"IMPORTED_LIST_INFO:2:4-2:TRUE:FALSE:FALSE-TRUE:14-12:15-15"}},
        {"imported list info empty",
         [] { CommandSTDout::setImportedListInfo(0, {}, false, false, {}, {}, {}); },
         {"IMPORTED_LIST_INFO:0::FALSE:FALSE:::"}},
        {"remote set", [] { CommandSTDout::remoteSetParam("RUNID", "r1"); }, {"SET:::RUNID:r1"}},
        {"remote load",
         [] { CommandSTDout::remoteLoadConfig("loadConfigFile", "/p/settings.xml"); },
         {"LOADCONFIGFILE:/p/settings.xml"}},
    };
    // The row's name is printed on failure, since the report itself is a function and cannot be
    // shown.
    for (const auto &c : cases)
        EXPECT_EQ(linesOf(c.report), c.expected) << c.what;
}

// Bundles three coefficients and a unit. They come out in this order under the keys P0, P1, P2 and
// UDM.
CalibrationCoefficient calibration(double c0, double c1, double c2, const QString &unit) {
    CalibrationCoefficient coefficients;
    coefficients.setCoefficient({c0, c1, c2}, unit);
    return coefficients;
}

TEST_F(ReportChannel, CalibrationIsFourLinesOfWhichTheCoefficientsAreLogged) {
    LogCapture log;
    // Board 1 has only three channels, yet channel 5 is reported: the board index is checked
    // against the configuration here, the channel number is not.
    EXPECT_EQ(linesOf([] { CommandSTDout::setCalibration(1, 5, calibration(0, 1.5, 0, "keV")); }),
              QStringList({"SET:CD34:5:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0",
                           "SET:CD34:5:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1.5",
                           "SET:CD34:5:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0",
                           "SET:CD34:5:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV"}));
    // Copied before the next calibration is sent, so the checks below see only the first report.
    const QString text = log.text();
    // The line end in the searched text makes sure that the logged value is exactly 0 and not just
    // starts with it.
    EXPECT_TRUE(text.contains("tx: SET:CD34:5:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0\n"));
    // The unit line is sent like the other three but leaves no trace in the captured log.
    EXPECT_FALSE(text.contains("CALIBRATION_UDM"));

    // The virtual channel's calibration goes out on the pseudo board, which
    // the calibration keys read as the virtual channel.
    EXPECT_EQ(linesOf([] {
                  CommandSTDout::setCalibration(-1, 0, calibration(-2.5e-5, 1234567, 1e-9, "MeV"));
              }),
              QStringList({"SET:-1--1--1:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:-2.5e-05",
                           "SET:-1--1--1:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:1.23457e+06",
                           "SET:-1--1--1:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:1e-09",
                           "SET:-1--1--1:0:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:MeV"}));
    // Index 7 names no board and, unlike -1, has no pseudo board to fall back on, so none of the
    // four lines is sent.
    EXPECT_EQ(linesOf([] { CommandSTDout::setCalibration(7, 0, CalibrationCoefficient()); }),
              QStringList());
}

TEST_F(ReportChannel, ImportedSpectrumBinningFollowsTheImportedPlotType) {
    const struct {
        plotType_t plotType;
        // Expected for a call with one bin count, 256. The board is the pseudo board and the
        // channel field stays empty, hence the "::".
        QStringList oneAxis;
        // Expected for a call with the counts 256 and 512. The first goes to the E2D key and the
        // second to the key of the plot type, so ENERGY_PSD sends two lines. ENERGY_ENERGY sends
        // only the first count, and 512 appears nowhere. Plot types with a single axis send
        // nothing when given two counts.
        QStringList twoAxes;
    } cases[] = {
        {ENERGY, {"SET:-1--1--1::SW_PARAMETER_ENERGYIMPORTBINCOUNT:256"}, {}},
        {PSD, {"SET:-1--1--1::SW_PARAMETER_PSDBINCOUNT:256"}, {}},
        {TIME_DISTRIBUTION, {"SET:-1--1--1::SW_PARAMETER_DISTRIBUTION_BINCOUNT:256"}, {}},
        {DELTA_T, {"SET:-1--1--1::SW_PARAMETER_DIFFERENCE_BINCOUNT:256"}, {}},
        {ENERGY_PSD,
         {"SET:-1--1--1::SW_PARAMETER_PSD2D_BINCOUNT:256"},
         {"SET:-1--1--1::SW_PARAMETER_E2D_BINCOUNT:256",
          "SET:-1--1--1::SW_PARAMETER_PSD2D_BINCOUNT:512"}},
        {ENERGY_ENERGY,
         {"SET:-1--1--1::SW_PARAMETER_E2D_BINCOUNT:256"},
         {"SET:-1--1--1::SW_PARAMETER_E2D_BINCOUNT:256"}},
        {TOF_ENERGY,
         {"SET:-1--1--1::SW_PARAMETER_TOF2D_BINCOUNT:256"},
         {"SET:-1--1--1::SW_PARAMETER_E2D_BINCOUNT:256",
          "SET:-1--1--1::SW_PARAMETER_TOF2D_BINCOUNT:512"}},
        {MCS, {}, {}},
    };
    for (const auto &c : cases) {
        // The report reads the plot type from the installed configuration, which is this member,
        // so setting it here is enough to steer both calls below.
        configuration.importedSpectrumPlotType = c.plotType;
        EXPECT_EQ(linesOf([] { CommandSTDout::setImportedSpectrumBinning(256u); }), c.oneAxis)
            << c.plotType;
        EXPECT_EQ(linesOf([] { CommandSTDout::setImportedSpectrumBinning(256u, 512u); }), c.twoAxes)
            << c.plotType;
    }
}

TEST_F(ReportChannel, FieldsCannotBreakOrReshapeALine) {
    // A line break inside a value would let it forge a controller line.
    EXPECT_EQ(linesOf([] {
                  // Each '\r' and each '\n' turns into one space: "k\r\n" becomes "k" and two
                  // spaces. The text that looks like a SET command therefore stays inside the
                  // popup's message, and exactly one line is sent.
                  CommandSTDout::forwardPopup(QMessageBox::Critical, "k\r\n",
                                              "bad\nSET:::RUNID:forged\r");
              }),
              QStringList{"POPUP:ERROR:k  :bad SET:::RUNID:forged "});
    // Placeholders inside values stay text.
    EXPECT_EQ(linesOf([] { CommandSTDout::forwardPopup(QMessageBox::Warning, "%2", "%1%3"); }),
              QStringList{"POPUP:WARNING:%2:%1%3"});
    // If the fields were filled in one after the other, the "%2" given as the key would itself be
    // replaced by the value. Both must come out as typed.
    EXPECT_EQ(linesOf([] { CommandSTDout::remoteSetParam("%2", "%1"); }),
              QStringList{"SET:::%2:%1"});
}

TEST_F(ReportChannel, ReportsNamingNoConfiguredBoardAreNotSentButLogged) {
    LogCapture log;
    // Index 2 is one past the last board. The next call shows that -1 is refused for traces,
    // although cuts, bin counts and calibrations accept it as the virtual channel.
    EXPECT_EQ(linesOf([] { CommandSTDout::setTrace(2, ANALOG_TRACE_0, 1); }), QStringList());
    EXPECT_EQ(linesOf([] { CommandSTDout::setTrace(-1, ANALOG_TRACE_0, 1); }), QStringList());
    EXPECT_EQ(linesOf([] { CommandSTDout::applyCut(CUT_PSD, 9, 0, true); }), QStringList());
    EXPECT_EQ(linesOf([] { CommandSTDout::defineCut(CUT_PSD, CUT_LOW, 9, 0, 1.0); }),
              QStringList());
    EXPECT_EQ(linesOf([] { CommandSTDout::setBinCount(PSD, 9, 0, 16); }), QStringList());
    // Five reports were refused above, with one warning each.
    EXPECT_EQ(log.text().count("[WARN]"), 5);
    EXPECT_TRUE(log.text().contains("No board with index 9"));

    // From here on no configuration is installed at all. Even the coincidence mode, whose line
    // names no board, is then not sent. The fixture's destructor makes the same call again.
    Configuration::initialize_i(nullptr);
    EXPECT_EQ(linesOf([] { CommandSTDout::setCoincidenceMode(SINGLES); }), QStringList());
    EXPECT_EQ(linesOf([] { CommandSTDout::setImportedSpectrumBinning(1u); }), QStringList());
    EXPECT_TRUE(log.text().contains("No configuration"));
}

TEST_F(ReportChannel, SentLinesAreLoggedAtTheirSeverity) {
    LogCapture log;
    CommandSTDout::startAcquisition();
    // This report is sent too, but its text must be missing from the captured log, while the start
    // command and the remote setting appear there.
    CommandSTDout::forwardPopup(QMessageBox::Warning, "k", "debug only");
    CommandSTDout::remoteSetParam("RUNID", "r2");
    const QString text = log.text();
    EXPECT_TRUE(text.contains("[INFO]"));
    // Searching from the closing bracket to the line end pins the whole logged message, so extra
    // text before or after the sent line would fail.
    EXPECT_TRUE(text.contains("]:tx: START_ACQUISITION\n"));
    EXPECT_TRUE(text.contains("]:tx: SET:::RUNID:r2\n"));
    EXPECT_FALSE(text.contains("debug only"));
}

TEST_F(ReportChannel, AFailedWriteIsLoggedAsAnError) {
    LogCapture log;
    // Set after the fixture is built, so the ready sign was still written successfully and the
    // only failure comes from the report below.
    sinkWorks = false;
    CommandSTDout::endAnalysis();
    EXPECT_TRUE(log.text().contains("[ERROR]"));
    EXPECT_TRUE(log.text().contains("Unable to write to standard output"));
    // The log must name the line that was lost, not merely say that a write failed.
    EXPECT_TRUE(log.text().contains("tx: END_ANALYSIS"));
}

TEST_F(ReportChannel, LinesFromSeveralThreadsNeverInterleave) {
    // A sink that writes byte by byte and yields, so an unlocked writer would mix lines.
    CommandSTDout::setSink([this](const QByteArray &bytes) {
        // The sink takes no lock of its own. It relies on the writer to let one thread at a time
        // through for a whole line, which is just what this test checks; yielding after each byte
        // gives the other threads every chance to cut in.
        for (char byte : bytes) {
            output += byte;
            std::this_thread::yield();
        }
        return true;
    });
    // Removes the ready sign, which would otherwise stand before the first line and keep it from
    // matching the anchored pattern below.
    output.clear();
    constexpr int threadCount = 6;
    constexpr int linesPerThread = 150;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop goes on changing its variable while
    // the threads run. It becomes part of the key, so each line tells which thread sent it.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < linesPerThread; ++n)
                CommandSTDout::remoteSetParam(QStringLiteral("KEY%1").arg(t),
                                              QStringLiteral("value-%1").arg(n));
        });
    // The output may be read only after all threads have ended, as nothing in the test guards it.
    for (std::thread &thread : threads)
        thread.join();

    const QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
    // 6 threads with 150 lines each make 900. A line break lost or added by mixing would change
    // the number.
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);
    // Anchored at both ends, so a line with bytes of another one inside it does not match. One
    // digit is enough for the threads 0 to 5.
    const QRegularExpression whole(QStringLiteral("^SET:::KEY(\\d):value-(\\d+)$"));
    // Holds for each thread the number its next line must carry. It starts at 0 and rises by one
    // per line, so a missing, repeated or swapped line of a thread is noticed, while lines of
    // different threads may alternate freely.
    std::vector<int> next(threadCount, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(match.captured(2).toInt(), next[t]++);
    }
}

// A setting reported as a "SET" line takes effect when the controller sends
// the line back: the command channel must read every such line as meant.
TEST_F(ReportChannel, ReportedSetLinesReadBackAsTheSameSetting) {
    using Emitted = QMap<QString, QList<QVariantList>>;
    const struct {
        const char *what;
        std::function<void()> report;
        // The signals the reader must emit for the reported lines. The four calibration lines give
        // four changeECAL emissions, numbered 0 to 3 in the third argument. BINS_8192 is turned
        // back into the number 8192, and the empty board field of the virtual channel comes back
        // as "-1--1--1".
        Emitted expected;
    } cases[] = {
        {"cut enable",
         [] { CommandSTDout::applyCut(CUT_TIME, 1, 2, true); },
         {{"changeCTE", {{"CD34", 2, "true"}}}}},
        {"cut edge",
         [] { CommandSTDout::defineCut(CUT_PSD, CUT_HIGH, 0, 1, 0.25); },
         {{"changeCPH", {{"AB12", 1, 0.25}}}}},
        {"calibration",
         [] { CommandSTDout::setCalibration(0, 1, calibration(0.5, 2, 0, "MeV")); },
         {{"changeECAL",
           {{"AB12", 1, 0, "0.5"},
            {"AB12", 1, 1, "2"},
            {"AB12", 1, 2, "0"},
            {"AB12", 1, 3, "MeV"}}}}},
        {"energy bins",
         [] { CommandSTDout::setBinCount(ENERGY, 1, 2, 8192); },
         {{"rebin", {{"CD34", 2, 0, 8192, 0}}}}},
        {"virtual time bins",
         [] { CommandSTDout::setBinCount(TIME_DISTRIBUTION, -1, -1, 300); },
         {{"rebin", {{"-1--1--1", -1, 2, 300, 0}}}}},
        {"coincidence",
         [] { CommandSTDout::setCoincidenceMode(ONEVETOALL); },
         {{"changeCM", {{"ONEVETOALL"}}}}},
        {"event building",
         [] { CommandSTDout::setEventBuildingMode(ADDBACK); },
         {{"changeEBM", {{"ADDBACK"}}}}},
        {"remote folder",
         [] { CommandSTDout::remoteSetParam("OUTPUTDATAFOLDER", "C:/out"); },
         {{"outputPATH", {{"C:/out"}}}}},
    };
    for (const auto &c : cases) {
        // This reader is never started. Lines go straight to cmdChange in the test's own thread,
        // so there is no end of input and no ioQuit to expect.
        StdInThread reader;
        // Must exist before the first cmdChange, since a spy records only what is emitted after it
        // is connected.
        SignalRecorder recorder(reader);
        for (const QString &reported : linesOf(c.report))
            reader.cmdChange(reported);
        EXPECT_EQ(recorder.emitted(), c.expected) << c.what;
    }
}

// The default writer goes to standard output itself: a controller that has
// closed its end makes writes fail with EPIPE, which must neither end the
// program (SIGPIPE is ignored) nor pass unnoticed.
TEST(ReportChannelStandardOutput, ClosedControllerPipeIsAnErrorNotACrash) {
    LogCapture log;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Empties the stdio buffer before the descriptor is redirected, so that earlier test output
    // does not end up in the pipe.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, to be put back at the end. After the
    // redirection and the close below, descriptor 1 is the pipe's only write end in this test.
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);

    // No sink is set here, so the ready sign goes to standard output, now the pipe. The optional
    // allows the reporter to be destroyed at a chosen point, before the real output is restored.
    std::optional<CommandSTDout> reporter(std::in_place);
    struct sigaction action {};
    // With a null new action, sigaction only reads the current handling. It is queried while the
    // reporter exists, and SIGPIPE must be ignored by then, or the write after the close would end
    // the test program.
    EXPECT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    CommandSTDout::startAcquisition();
    char received[32] = {};
    // A single read is enough: the ready sign and the line were both written before it, and
    // together they are 19 bytes, less than the buffer's 32.
    const ssize_t got = ::read(fds[0], received, sizeof received);
    ::close(fds[0]);
    // The pipe has no read end any more, so this write fails with EPIPE.
    CommandSTDout::stopAcquisition();
    reporter.reset();

    // Flushes what stdio gathered during the redirection before the real output returns, so that
    // it does not appear there.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    // Compared only now, so that a failure message reaches the real standard output and not the
    // pipe.
    EXPECT_EQ(QByteArray(received, static_cast<int>(got)),
              QByteArrayLiteral("*START_ACQUISITION\n"));
    // "Broken pipe" is the system's text for EPIPE, which shows that the cause of the failure is
    // logged and not just the fact.
    EXPECT_TRUE(log.text().contains("Unable to write to standard output: Broken pipe"));
    EXPECT_TRUE(log.text().contains("tx: STOP_ACQUISITION"));
}

} // namespace
