/*
 * Drives a spectrum window through calibration, background subtraction and fitting, and checks
 * what it leaves in the store, on the canvas and in the reported lines. A test prepares
 * configuration, histograms and live times first and then opens the window, which reads them from
 * the shared store. Actions and dialogs move the window between its watch, freeze, calibration,
 * subtraction and fit states, so tests wait for the new state before they look at results. A
 * changed coincidence mode needs a second build(), because that mode decides which plots exist.
 */
#include "StoreFixture.h"

#include "../canvas/CanvasDrag.h"

#include "analysis/Statistics.h"
#include "widgets/SubtractionDialog.h"
#include "widgets/CalibrationDialog.h"
#include "widgets/ChannelQComboBox.h"
#include "output/CSpectrumOutput.h"
#include "root/CTHisto.h"
#include "canvas/FitPanelDialog.h"
#include "canvas/RootCanvas.h"
#include "windows/EHistoWindow.h"

#include "velktest/WaitUntil.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <random>

namespace {

using velktest::waitUntil;
using Target = EHistoWindow::CalibrationTarget;

// Channels 0-7 PHA (board A), 8-15 PSD (board B), 16 virtual.
class EHistoWindowTest : public StoreFixture {
protected:
    // The virtual channel is added before build(), so the store is made with 17 channels, 0 to 16.
    // The statistics object is registered before build() as well. Clearing the reports comes last,
    // so that a test can compare the complete list of lines with what it caused itself.
    EHistoWindowTest() {
        addVirtualChannel();
        Statistics::initialize_i(&stats);
        config.runningMode = ONLINE;
        build();
        stats.clear();
        reports.clear();
    }
    // The window goes first, while the store and the statistics still exist. The global statistics
    // pointer is then reset, because the object it points to is a member that dies right after
    // this body.
    ~EHistoWindowTest() override {
        delete window.data();
        Statistics::initialize_i(nullptr);
    }

    // A new window takes the first channel that no window shows. Raising the counts of the lower
    // channels steers that choice: open(3) marks 0, 1 and 2 as shown, so the window takes 3. The
    // counts are lowered again at once, leaving only the window's own. The wait uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    EHistoWindow &open(unsigned channel = 0) {
        for (unsigned ch = 0; ch < channel; ++ch)
            store.IncreaseShown(ch, ENERGY);
        window = new EHistoWindow(nullptr, 1);
        for (unsigned ch = 0; ch < channel; ++ch)
            store.DecreaseShown(ch, ENERGY);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return window->is_watch_state(); }));
        return *window;
    }
    CTHisto &histo(unsigned ch, plotType_t p) { return *store.GetHisto(ch, p); }
    // Empty parts are skipped so that the newline after the last report does not count as a line.
    QStringList lines() const { return reports.split('\n', Qt::SkipEmptyParts); }
    // Points and coefficients of a linear calibration: keV = 2 * ADC + 1.
    void calibrate(unsigned ch) {
        // The channel's coefficients are set first, since the calls below name only a plot and an
        // axis and pass no values. The targets depend on the coincidence mode, so a test sets the
        // mode before it calls this.
        store.SetCalibrationCoefficients(ch, {1.0, 2.0, 0.0}, "keV");
        for (const Target &t : EHistoWindow::calibrationTargets(ch))
            store.SetHistoCalibrationCoefficients(t.channel, t.plot, t.axis);
    }
    // The option is compared exactly, so "HIST" and "HIST " are different drawings. The result
    // points into the pad's list and should be used before the next redraw; it is null when
    // nothing was drawn with that option.
    const velk::root::Primitive *drawnWith(const std::string &option) const {
        for (const auto &p : window->getRootCanvas()->pad().primitives())
            if (p.option == option)
                return &p;
        return nullptr;
    }

    Statistics stats{config};
    // Becomes null by itself if the window is deleted during a test, which keeps the destructor
    // from deleting it twice.
    QPointer<EHistoWindow> window;
};

TEST_F(EHistoWindowTest, CalibrationTargetsByCoincidenceMode) {
    struct Case {
        coincidenceMode_t mode;
        unsigned channel;
        std::vector<Target> energyPairs;
    };
    // With channel 2 as the reference, its energy lies on the Y axis of the pair plots of the
    // other 16 channels.
    std::vector<Target> allButTwo;
    for (unsigned j = 0; j < 17; ++j)
        if (j != 2)
            allButTwo.push_back({j, ENERGY_ENERGY, AXIS_Y});
    // In couples mode an even channel and the next odd one share a plot, kept under the odd
    // channel: 3 is its own X axis, while 2 is the Y axis of plot 3. Channel 16 would need 17,
    // which the store does not have. In ONE2ALL the reference has no X axis of its own here, but
    // in ONEVETOALL it does.
    const Case cases[] = {
        {SINGLES, 2, {{2, ENERGY_ENERGY, AXIS_X}}},
        {COUPLES, 3, {{3, ENERGY_ENERGY, AXIS_X}}},
        {COUPLES, 2, {{3, ENERGY_ENERGY, AXIS_Y}}},
        {COUPLES, 16, {}}, // the even last channel has no partner in the store
        {ONE2ALL, 2, allButTwo},
        {ONEVETOALL, 2, {{2, ENERGY_ENERGY, AXIS_X}}},
    };
    config.referenceChannel = 2;
    for (const Case &c : cases) {
        config.coincidenceMode = c.mode;
        // These three targets belong to a channel in all the modes tried here. The vectors are
        // compared element by element, so the energy pairs have to follow them in the same order.
        std::vector<Target> expected = {{c.channel, ENERGY, AXIS_X},
                                        {c.channel, ENERGY_PSD, AXIS_X},
                                        {c.channel, TOF_ENERGY, AXIS_X}};
        expected.insert(expected.end(), c.energyPairs.begin(), c.energyPairs.end());
        EXPECT_EQ(EHistoWindow::calibrationTargets(c.channel), expected)
            << c.mode << " channel " << c.channel;
    }
}

TEST_F(EHistoWindowTest, ToolBarAndEnableRules) {
    EHistoWindow &w = open();
    QStringList texts;
    // A separator has no text either. Turning it into "|" here keeps it from being dropped
    // together with the spacer below.
    for (QAction *a : w.getToolBar()->actions())
        texts << (a->isSeparator() ? "|" : a->text());
    texts.removeAll(QString()); // the spacer
    EXPECT_EQ(texts, (QStringList{"Freeze", "Clear", "UnZoom", "Log Y", "|", "Fit", "Analysis",
                                  "Energy spectra subtraction", "|", "Define cut", "Apply cut",
                                  "|", "Energy calibration setup", "Apply energy calibration",
                                  "|", "Snapshot", "Save spectrum"}));
    EXPECT_TRUE(w.getCalibrationAct()->isEnabled());
    EXPECT_FALSE(w.getApplyCalibrationAct()->isEnabled()); // nothing calibrated yet
    EXPECT_TRUE(w.getSubtractionAct()->isEnabled());

    // The argument only asks for the action to be enabled; a running acquisition overrules it. The
    // same call with the same argument succeeds once the flag is back to 0.
    store.acquisitionRunning = 1;
    w.set_subtractionAct_enablement(true);
    EXPECT_FALSE(w.getSubtractionAct()->isEnabled());
    store.acquisitionRunning = 0;
    w.set_subtractionAct_enablement(true);
    EXPECT_TRUE(w.getSubtractionAct()->isEnabled());

    calibrate(0);
    // calibrate() writes straight to the store, so the open window is told about the new
    // calibration by hand.
    w.set_applyCalibrationAct_enablement(store.IsCalibrationDefined(0));
    EXPECT_TRUE(w.getApplyCalibrationAct()->isEnabled());
    // Freezing takes away applying and subtracting although a calibration exists and no
    // acquisition runs. Setting up a calibration stays possible, because it is done on a frozen
    // spectrum.
    w.getFreezeAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_freeze_state(); }));
    EXPECT_FALSE(w.getApplyCalibrationAct()->isEnabled());
    EXPECT_FALSE(w.getSubtractionAct()->isEnabled());
    EXPECT_TRUE(w.getCalibrationAct()->isEnabled());
}

TEST_F(EHistoWindowTest, CalibrationOkStoresAndReportsFourLines) {
    EHistoWindow &w = open(3);
    ASSERT_EQ(w.getCurrentHistoIndex(), 3u);
    store.AddCalibrationPoint(3, CalibrationPoint());
    store.AddCalibrationPoint(3, CalibrationPoint());
    w.getCalibrationAct()->trigger(); // watch, freeze, then calibration
    ASSERT_TRUE(waitUntil([&] { return w.is_calibration_state(); }));
    CalibrationDialog &dialog = w.calibrationDialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Calibrate: ch3@A");
    EXPECT_FALSE(w.getComSourceChannel()->isEnabled());
    EXPECT_FALSE(w.getFreezeAct()->isEnabled());
    EXPECT_TRUE(w.getAnalysisAct()->isEnabled());

    // The dialog's lines reach the canvas in the calibration colour.
    emit dialog.addCalibrationLine(0, 100.0);
    emit dialog.addCalibrationLine(1, 300.0);
    ASSERT_EQ(w.getRootCanvas()->calibrationLineList().size(), 2);
    EXPECT_EQ(w.getRootCanvas()->calibrationLineList()[0]->lineColor, 870);
    EXPECT_EQ(w.getRootCanvas()->calibrationLineList()[1]->x1, 300.0);

    CalibrationCoefficient coefficients;
    coefficients.coefficients = {0.5, 0.25, 0.0};
    coefficients.unit = "keV";
    // The coefficients have to be in the dialog before accept(), which is the step that stores and
    // reports them.
    dialog.setCoefficients(coefficients);
    dialog.accept();
    // Calibration was entered from watch, so the window returns to watch. Entered from freeze, as
    // in the next test, it returns to freeze.
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    // The whole list is compared, so an additional line or another order fails too. Zero is
    // written as plain "0", and the unit follows the three coefficients.
    EXPECT_EQ(lines(), (QStringList{"SET:A:3:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:0.5",
                                    "SET:A:3:SW_PARAMETER_CH_ENERGY_CALIBRATION_P1:0.25",
                                    "SET:A:3:SW_PARAMETER_CH_ENERGY_CALIBRATION_P2:0",
                                    "SET:A:3:SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM:keV"}));
    EXPECT_TRUE(store.IsCalibrationDefined(3));
    EXPECT_TRUE(w.getRootCanvas()->calibrationLineList().isEmpty());
    EXPECT_FALSE(w.getCalibrationAct()->isChecked());
    EXPECT_FALSE(histo(3, ENERGY).isCalibrated(AXIS_X)); // the unit switch is separate
    EXPECT_TRUE(w.getApplyCalibrationAct()->isEnabled());
}

TEST_F(EHistoWindowTest, ImportedSpectraReportChannelMinusOneAndCancelKeepsTheCalibration) {
    config.runningMode = IMPORTED_SPECTRA;
    EHistoWindow &w = open(2);
    // Freezing by hand first makes freeze the state to which both the cancelled and the accepted
    // calibration return.
    w.getFreezeAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_freeze_state(); }));
    w.getCalibrationAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_calibration_state(); }));
    w.calibrationDialog().reject();
    ASSERT_TRUE(waitUntil([&] { return w.is_freeze_state(); }));
    // Cancelling neither reports nor stores anything, which also means that the four lines counted
    // further down come from accept() alone.
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(store.IsCalibrationDefined(2));

    w.getCalibrationAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_calibration_state(); }));
    w.calibrationDialog().accept();
    ASSERT_TRUE(waitUntil([&] { return w.is_freeze_state(); }));
    // Asserting the count protects the index on the next line. The window shows channel 2, yet the
    // line carries -1 while the board name stays.
    ASSERT_EQ(lines().size(), 4);
    EXPECT_TRUE(lines()[0].startsWith("SET:A:-1:SW_PARAMETER_CH_ENERGY_CALIBRATION_P0:"));
}

TEST_F(EHistoWindowTest, ApplyingSwitchesEveryTargetAndTheReadout) {
    config.coincidenceMode = COUPLES;
    build(); // the coincidence plots exist in this mode only
    // Called after the mode is set, so that the targets include the Y axis of plot 11, and before
    // the window opens, so that the apply action is enabled from the start.
    calibrate(10); // a PSD channel and a time reference
    EHistoWindow &w = open(10);
    QSignalSpy applied(&w, &EHistoWindow::CalibrationApply_signal);
    ASSERT_TRUE(w.getApplyCalibrationAct()->isEnabled());
    w.getApplyCalibrationAct()->trigger();
    EXPECT_TRUE(w.getApplyCalibrationAct()->isChecked());
    EXPECT_TRUE(histo(10, ENERGY).isCalibrated(AXIS_X));
    EXPECT_TRUE(histo(10, ENERGY_PSD).isCalibrated(AXIS_X));
    EXPECT_TRUE(histo(11, ENERGY_ENERGY).isCalibrated(AXIS_Y)); // the partner's Y axis
    // Channel 10 is even, so its pair plot is the one stored under 11. The plot stored under 10
    // itself is not a target and stays in ADC channels.
    EXPECT_FALSE(histo(10, ENERGY_ENERGY).isCalibrated(AXIS_X));
    EXPECT_EQ(histo(10, ENERGY).axis->xTitleColor, 632);
    EXPECT_EQ(histo(10, ENERGY).axis->xTitle, "keV");
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.first().at(0).toUInt(), 10u);

    // With a calibration applied, x is shown with three decimals, so 12.34567 becomes 12.346. The
    // y value is shown with six significant digits, so 1234567 becomes 1.23457e+06.
    w.set_xy(QPointF(12.34567, 1234567.0));
    EXPECT_EQ(w.xReadout(), "x: 12.346");
    EXPECT_EQ(w.yReadout(), "y: 1.23457e+06");

    w.getApplyCalibrationAct()->trigger();
    EXPECT_FALSE(histo(10, ENERGY).isCalibrated(AXIS_X));
    EXPECT_FALSE(histo(11, ENERGY_ENERGY).isCalibrated(AXIS_Y));
    // In ADC channels x is rounded to a whole number and padded on the left: 12.6 is shown as 13.
    w.set_xy(QPointF(12.6, 3.0));
    EXPECT_EQ(w.xReadout(), "x:     13");
}

TEST_F(EHistoWindowTest, ARefusedTargetSwitchesTheEarlierOnesBack) {
    config.coincidenceMode = COUPLES;
    build();
    calibrate(3);
    // Energy and time of flight switch, then the energy pair refuses.
    histo(3, ENERGY_ENERGY).xCalEdges.clear();
    EHistoWindow &w = open(3);
    w.getApplyCalibrationAct()->trigger();
    EXPECT_FALSE(w.getApplyCalibrationAct()->isChecked());
    // The target that refused is checked along with two that had switched: flag, title colour and
    // title must agree again, or a plot would show ADC channels under a keV title.
    for (plotType_t p : {ENERGY, TOF_ENERGY, ENERGY_ENERGY}) {
        EXPECT_FALSE(histo(3, p).isCalibrated(AXIS_X)) << p;
        EXPECT_EQ(histo(3, p).axis->xTitleColor, 1) << p;
        EXPECT_EQ(histo(3, p).axis->xTitle, "ADC channel") << p;
    }
}

TEST_F(EHistoWindowTest, EnteringCalibrationSwitchesBackToAdcChannels) {
    calibrate(1);
    EHistoWindow &w = open(1);
    w.getApplyCalibrationAct()->trigger();
    ASSERT_TRUE(histo(1, ENERGY).isCalibrated(AXIS_X));
    // Calibration points are set in ADC channels, so the applied calibration is taken off on the
    // way in and its action is unchecked with it.
    w.getCalibrationAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_calibration_state(); }));
    EXPECT_FALSE(histo(1, ENERGY).isCalibrated(AXIS_X));
    EXPECT_FALSE(w.getApplyCalibrationAct()->isChecked());
    w.calibrationDialog().reject();
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    EXPECT_EQ(w.getRootCanvas()->cursor(), nullptr);
}

TEST_F(EHistoWindowTest, AnEmptySpectrumCannotBeSubtracted) {
    EHistoWindow &w = open();
    w.getSubtractionAct()->trigger();
    // Watch is also the state the window starts in, so waiting for it alone could succeed before
    // anything has happened. The action losing its check mark shows that the attempt is over.
    ASSERT_TRUE(waitUntil([&] {
        return !w.getSubtractionAct()->isChecked() && w.is_watch_state();
    }));
    EXPECT_EQ(lines(), QStringList{"POPUP:WARNING:services.handlers.popupoutputhandler.warning."
                                   "subtraction:No spectrum to perform subtraction"});
    EXPECT_FALSE(w.subtractionDialog().isVisible());
}

TEST_F(EHistoWindowTest, SubtractionRoundsHalvesUpAndCountsTheEntries) {
    QTemporaryDir out;
    // The background: 4 s of live time, 7 counts in bin 10 and 2 in bin 11.
    CTHisto &background = histo(5, ENERGY);
    background.SetBinContent(UNFILTERED, 10, 7);
    background.SetBinContent(UNFILTERED, 11, 2);
    // The time tag counts picoseconds: 4e12 of them are 4 s. It is set before the file is written,
    // because the live time is saved along with the counts.
    stats.channels[5].timetagOut.now = 4'000'000'000'000;
    // The background goes through a real file, so that the subtraction reads it back as it would a
    // saved spectrum.
    CSpectrumOutput(out.path(), "bkg").write_tka(out.path() + "/bkg.tka", 5, ENERGY, UNFILTERED);

    // The spectrum: 2 s of live time, 1 count in bin 10 and 3 in bin 11.
    CTHisto &spectrum = histo(0, ENERGY);
    spectrum.SetBinContent(UNFILTERED, 10, 1);
    spectrum.SetBinContent(UNFILTERED, 11, 3);
    spectrum.SetBinContent(UNFILTERED, 12, 4);
    stats.channels[0].timetagOut.now = 2'000'000'000'000;

    EHistoWindow &w = open();
    w.getSubtractionAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_subtraction_state(); }));
    ASSERT_TRUE(w.subtractionDialog().isVisible());
    EXPECT_FALSE(w.getFreezeAct()->isEnabled());
    EXPECT_FALSE(w.getSpectrumAct()->isEnabled());
    ASSERT_NE(drawnWith("HIST "), nullptr); // the spectrum as a rate

    // Picking the file turns its counts into a rate: 7 counts in 4 s give 1.75 per second in bin
    // 10.
    emit w.subtractionDialog().fileselected(out.path() + "/bkg.tka");
    const velk::root::Histogram1D &sub = w.subtrahendHisto();
    EXPECT_DOUBLE_EQ(sub.GetBinContent(10), 1.75);
    EXPECT_EQ(sub.Attributes().lineColor, 625);
    EXPECT_EQ(sub.Attributes().fillColor, 622);
    const velk::root::Primitive *over = drawnWith("HIST SAME");
    ASSERT_NE(over, nullptr);
    // The pad has to hold the window's own subtrahend and not a copy, so the addresses are
    // compared.
    EXPECT_EQ(std::get<const velk::root::Histogram1D *>(over->object), &sub);

    emit w.subtractionDialog().draw(false, false); // the axes only
    EXPECT_NE(drawnWith("HIST AXIS"), nullptr);
    // find() is used here in place of an exact match, so that the overlay is also noticed when its
    // option has further text around it.
    for (const auto &p : w.getRootCanvas()->pad().primitives())
        EXPECT_EQ(p.option.find("HIST SAME"), std::string::npos);
    // Setting the second flag brings the spectrum back, now with the plain "HIST" option instead
    // of the "HIST " from the start.
    emit w.subtractionDialog().draw(false, true);
    EXPECT_NE(drawnWith("HIST"), nullptr);
    EXPECT_EQ(sub.GetYaxis().GetTitle(), "cps #upoint bin^{ -1}");

    // Only accepting changes the stored spectrum; until then the rates were merely drawn. The
    // difference is multiplied by the spectrum's own 2 s to give counts again.
    w.subtractionDialog().accept();
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    // (0.5 - 1.75) * 2 = -2.5 rounds to -2; (1.5 - 0.5) * 2 = 2; 2 * 2 = 4.
    const CTHisto::Histo1D &result = *spectrum.getHisto1D(UNFILTERED);
    // Halves go towards plus infinity, so -2.5 becomes -2, where std::round would give -3.
    // Negative results are kept and not cut off at zero.
    EXPECT_EQ(result.GetBinContent(10), -2.0);
    EXPECT_EQ(result.GetBinContent(11), 2.0);
    EXPECT_EQ(result.GetBinContent(12), 4.0);
    // The entries are the sum of the new contents, -2 + 2 + 4 = 4, and no longer the 8 counts
    // there were before.
    EXPECT_EQ(result.GetEntries(), 4.0);
    EXPECT_FALSE(w.getSubtractionAct()->isChecked());
}

TEST_F(EHistoWindowTest, ABackgroundWithoutLiveTimeIsNotSubtracted) {
    QTemporaryDir out;
    QFile file(out.path() + "/bkg.tka");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0\n0\n");
    for (int bin = 3; bin <= 4096; ++bin)
        file.write("1\n");
    file.close();
    histo(0, ENERGY).SetBinContent(UNFILTERED, 10, 5);
    stats.channels[0].timetagOut.now = 1'000'000'000'000;
    EHistoWindow &w = open();
    w.getSubtractionAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_subtraction_state(); }));
    emit w.subtractionDialog().fileselected(file.fileName());
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines()[0].startsWith(
        "POPUP:WARNING:services.handlers.popupoutputhandler.warning.spectrum.livetime:"));
    // Accepting without a usable background ends the subtraction normally and leaves the 5 counts
    // as they were.
    w.subtractionDialog().accept();
    ASSERT_TRUE(waitUntil([&] { return w.is_watch_state(); }));
    EXPECT_EQ(histo(0, ENERGY).getHisto1D(UNFILTERED)->GetBinContent(10), 5.0);
}

TEST_F(EHistoWindowTest, AnUnreadableBackgroundIsAnErrorPopup) {
    QTemporaryDir out;
    QFile file(out.path() + "/bkg.tka");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12\n"); // ends before the real time
    file.close();
    // One filled bin is enough to get into the subtraction state; an empty spectrum would be
    // turned away before a file could be chosen.
    histo(0, ENERGY).SetBinContent(UNFILTERED, 10, 5);
    EHistoWindow &w = open();
    w.getSubtractionAct()->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.is_subtraction_state(); }));
    emit w.subtractionDialog().fileselected(file.fileName());
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0], "POPUP:ERROR:services.handlers.popupoutputhandler.error.spectrum."
                          "corrupted:Cannot open spectrum. Corrupted file");
    // The error does not close the dialog, so another file can still be picked, and nothing is
    // drawn over the spectrum.
    EXPECT_TRUE(w.subtractionDialog().isVisible());
    EXPECT_EQ(drawnWith("HIST SAME"), nullptr);
}

} // namespace

namespace {

// A spectrum as the demo's boards give it: a falling continuum, the Compton
// shelf of a line at ADC 3200 and the line itself (7 % FWHM).
void fillDemoLikeSpectrum(DataProcess &store, unsigned ch) {
    // A fixed seed makes runs repeatable with one standard library. The distributions may give
    // other values with another library, so the fit is checked with tolerances.
    std::mt19937 random(20240131u);
    std::exponential_distribution<double> continuum(1.0 / 400.0);
    std::uniform_real_distribution<double> shelf(0.0, 2300.0);
    std::normal_distribution<double> line(3200.0, 95.0);
    for (int i = 0; i < 60000; ++i) {
        // Out of ten events three go to the continuum, three to the shelf and four to the line:
        // 18000, 18000 and 24000 of the 60000. A sigma of 95 is a FWHM of about 224, which is 7 %
        // of 3200.
        const int kind = i % 10;
        const double e = kind < 3 ? continuum(random) : kind < 6 ? shelf(random) : line(random);
        store.FillHistogram(ch, ENERGY, UNFILTERED, e);
    }
}

} // namespace

// Frozen, zoomed with the mouse onto the line (before or after the fit
// panel opens) and fitted with gaus: the fit takes the shown bins, finds the
// line's mean and keeps the view; the box names the parameters.
TEST_F(EHistoWindowTest, AGausFitOnAZoomedPeakTakesTheShownRangeAndKeepsTheView) {
    // Filled once, ahead of the loop, so that both orders of zooming and fitting work on the same
    // counts.
    fillDemoLikeSpectrum(store, 0);
    for (bool zoomFirst : {true, false}) {
        EHistoWindow &w = open();
        w.resize(900, 600);
        // The new size has to reach the canvas before the drag, which turns axis values into pixel
        // positions.
        QCoreApplication::processEvents();
        w.getFreezeAct()->trigger();
        ASSERT_TRUE(waitUntil([&] { return w.is_freeze_state(); }));
        RootCanvas &canvas = *w.getRootCanvas();
        if (zoomFirst)
            dragOnXAxis(canvas, 2900, 3500);
        w.getFitAct()->trigger();
        ASSERT_TRUE(waitUntil([&] { return w.is_fit_state(); }));
        if (!zoomFirst)
            dragOnXAxis(canvas, 2900, 3500);
        // A drag ends on whole pixels, so the edges only come close to 2900 and 3500. The values
        // actually reached are kept, and the fit range and the view are later compared with them
        // exactly.
        const double low = canvas.GetUxmin(), high = canvas.GetUxmax();
        EXPECT_NEAR(low, 2900, 10) << zoomFirst;
        EXPECT_NEAR(high, 3500, 10) << zoomFirst;

        auto *panel = qobject_cast<FitPanelDialog *>(w.fitPanel());
        ASSERT_NE(panel, nullptr);
        panel->functionChoice()->setCurrentText("gaus");
        panel->fit();
        const auto &functions = w.getHistoFreeze()->GetListOfFunctions();
        ASSERT_EQ(functions.size(), 1u);
        const velk::root::Function &gaus = *functions[0];
        // Between 2900 and 3500 the line stands almost alone: the shelf ends at 2300 and only
        // about 10 of the 18000 continuum events fall there. The 24000 line events fix the mean to
        // roughly 95 / sqrt(24000) = 0.6 channels, within the tolerance of 1.
        EXPECT_NEAR(gaus.GetParameter(1), 3200, 1.0) << zoomFirst;
        EXPECT_NEAR(gaus.GetParameter(2), 95, 5) << zoomFirst;
        EXPECT_EQ(gaus.GetXmin(), low);
        EXPECT_EQ(gaus.GetXmax(), high);
        EXPECT_EQ(canvas.GetUxmin(), low);
        EXPECT_EQ(canvas.GetUxmax(), high);

        QStringList box;
        for (const velk::root::Latex *line : w.getHistoFreeze()->fitBox.lines)
            box << QString::fromStdString(line->text);
        // The size is asserted before the box is indexed. The parameters start at the third line
        // and come in the order of the function's own, with the mean as number 1 and sigma as
        // number 2.
        ASSERT_EQ(box.size(), 5) << box.join('|').toStdString();
        EXPECT_TRUE(box[2].startsWith("Constant = ")) << box[2].toStdString();
        EXPECT_TRUE(box[3].startsWith("Mean = 3"));
        EXPECT_TRUE(box[4].startsWith("Sigma = "));
        // Deleting the window gives channel 0 back, so that open() finds it unshown in the second
        // round.
        delete window.data();
    }
}
