/*
 * Runs the energy spectrum window, which adds two states, calibration and background subtraction,
 * and a switch between ADC channels and calibrated units to the one-dimensional histogram window.
 * Toggling an action starts a state; its enter method disables competing actions and opens a
 * dialog, and accepting or rejecting that dialog ends the state. Calibration is entered by way of
 * the freeze state, subtraction straight from the watch state. Coefficients live in DataProcess
 * and also concern two-dimensional plots, so a change of unit converts several histograms together
 * under their locks.
 */
#include "windows/EHistoWindow.h"

#include "acquisition/BackgroundSpectraReader.h"
#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "common/LocalizedException.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "widgets/CCutDefinitionPanel.h"
#include "windows/PlotWindowStyle.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QToolBar>

#include <memory>

namespace {

const QString kImages = QStringLiteral(":gui/src/main/resources/images/");
const QString kRateTitle = QStringLiteral("cps #upoint bin^{ -1}");
constexpr short kSubtrahendLineColor = 625;
constexpr short kSubtrahendFillColor = 622;

} // namespace

// InitStartFSM() has to follow Initialize(), because its transitions listen to the actions created
// there.
EHistoWindow::EHistoWindow(QWidget *parent, int idx) : HistoWindow1D(parent, idx) {
    plotType = ENERGY;
    Initialize();
    InitStartFSM();
}

EHistoWindow::~EHistoWindow() {
    machine.stop();
    // addState() made the machine the parent of both states. Deleting a child removes it from its
    // parent, so the machine does not delete it a second time.
    delete calibrationState;
    delete subtractionState;
}

// Lists the histogram axes that a calibration of channel c applies to. Three entries are fixed;
// the energy-energy entries depend on the channel's role. A time reference is found on the Y axis
// of other channels' plots, any other channel on the X axis of its own. In a coincidence mode
// other than the two tested, a time reference adds nothing.
std::vector<EHistoWindow::CalibrationTarget> EHistoWindow::calibrationTargets(unsigned c) {
    std::vector<CalibrationTarget> targets = {
        {c, ENERGY, AXIS_X}, {c, ENERGY_PSD, AXIS_X}, {c, TOF_ENERGY, AXIS_X}};
    const Configuration &config = *Configuration::i();
    const unsigned stored = DataProcess::i()->PlotShownSize(ENERGY);
    const Channel *channel = config.GetChannel(c);
    // A channel unknown to the configuration is treated like one that is not a time reference.
    if (channel == nullptr || !channel->isDTimeReference()) {
        targets.push_back({c, ENERGY_ENERGY, AXIS_X});
    } else if (config.coincidenceMode == COUPLES) {
        // An even last channel has no partner in the store.
        if (c + 1 < stored)
            targets.push_back({c + 1, ENERGY_ENERGY, AXIS_Y});
    } else if (config.coincidenceMode == ONE2ALL) {
        // With four stored channels and c = 0 this adds the Y axes of channels 1, 2 and 3.
        for (unsigned j = 0; j < stored; ++j) {
            if (j != c)
                targets.push_back({j, ENERGY_ENERGY, AXIS_Y});
        }
    }
    return targets;
}

bool EHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && !DataProcess::i()->IsShownPlot(ch, ENERGY) && c->isActive() &&
           c->enabled;
}

// The same conditions as passesCreationTest() except IsShownPlot(), so a channel that is already
// on display can pass.
bool EHistoWindow::passesKeepTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->enabled && c->isActive();
}

void EHistoWindow::Initialize() {
    chooseAndCountChannel();
    HistoWindow1D::Initialize();
    // The tool bar owns these actions. They are checkable because the state machine reacts to
    // QAction::toggled, which setChecked() also emits when the state changes.
    auto make = [this](const char *icon, const QString &text) {
        auto *a = new QAction(QIcon(kImages + QLatin1String(icon)), text, toolBar);
        a->setStatusTip(text);
        a->setCheckable(true);
        return a;
    };
    calibrationAct = make("cal_setup.png", tr("Energy calibration setup"));
    applyCalibrationAct = make("calibrate.png", tr("Apply energy calibration"));
    subtractionAct = make("subEhisto.png", tr("Energy spectra subtraction"));
    // Connected to triggered, not toggled: setChecked() and toggle() called from code move the
    // check mark without starting a conversion. histogramChanged() and the rollback in
    // ApplyCalibration_clicked() depend on this.
    connect(applyCalibrationAct, &QAction::triggered, this,
            &EHistoWindow::ApplyCalibration_clicked);
    set_applyCalibrationAct_enablement(DataProcess::i()->IsCalibrationDefined(channel));
    buildEnergyToolBar();
    // Needs the three actions above, as it enables and checks them.
    histogramChanged();

    connect(canvas, &RootCanvas::Xcoordinate, &calibDialog, &CalibrationDialog::setXCoordinate);
    connect(&calibDialog, &QDialog::accepted, this, &EHistoWindow::SetCalibration);
    connect(&calibDialog, &QDialog::rejected, this, &EHistoWindow::CancelCalibration);
    connect(&calibDialog, &CalibrationDialog::addCalibrationLine, canvas,
            &RootCanvas::drawCalibrationLine);
    connect(&calibDialog, &CalibrationDialog::delCalibrationLine, canvas,
            &RootCanvas::clearCalibrationLine);
    calibDialog.createFitCanvas(comSourceChannel);

    subDialog.setWindowIcon(QIcon(kImages + QStringLiteral("subEhisto.png")));
    connect(&subDialog, &QDialog::accepted, this, &EHistoWindow::ApplySubtraction);
    connect(&subDialog, &QDialog::rejected, this, &EHistoWindow::DiscardSubtraction);
    connect(&subDialog, &SubtractionDialog::fileselected, this,
            &EHistoWindow::SetupSubtrahendHisto);
    connect(&subDialog, &SubtractionDialog::draw, this, &EHistoWindow::ChangeBaseBkgDraw);
}

void EHistoWindow::buildEnergyToolBar() {
    for (QAction *a : {freezeAct, clearAct, unzoomAct, logYAct})
        toolBar->addAction(a);
    toolBar->addSeparator();
    for (QAction *a : {fitAct, analysisAct, subtractionAct})
        toolBar->addAction(a);
    toolBar->addSeparator();
    toolBar->addAction(CUTAct);
    toolBar->addAction(applyCUTAct);
    toolBar->addSeparator();
    toolBar->addAction(calibrationAct);
    toolBar->addAction(applyCalibrationAct);
    toolBar->addSeparator();
    toolBar->addAction(snapAct);
    toolBar->addAction(spectrumAct);
    plotstyle::addToolBarSpacer(toolBar);
}

void EHistoWindow::InitStartFSM() {
    HistoWindow1D::InitStartFSM();
    calibrationState = new QState();
    subtractionState = new QState();
    // Calibration from the watch state takes two steps: this toggle leads to the freeze state,
    // where freeze_state_enter() finds the action checked and emits calibrate_signal. From a
    // window that is already frozen, the toggle leads there directly.
    watchState->addTransition(calibrationAct, &QAction::toggled, freezeState);
    watchState->addTransition(subtractionAct, &QAction::toggled, subtractionState);
    freezeState->addTransition(calibrationAct, &QAction::toggled, calibrationState);
    freezeState->addTransition(this, &EHistoWindow::calibrate_signal, calibrationState);
    calibrationState->addTransition(this, &HistoWindow::watch_signal, watchState);
    calibrationState->addTransition(this, &HistoWindow::freeze_signal, freezeState);
    subtractionState->addTransition(this, &HistoWindow::watch_signal, watchState);
    connect(calibrationState, &QState::entered, this, &EHistoWindow::calibration_state_enter);
    // Tied to leaving the state, so the cursor line goes whether the next state is watch or
    // freeze.
    connect(calibrationState, &QState::exited, canvas, &RootCanvas::clearCursorLine);
    connect(subtractionState, &QState::entered, this, &EHistoWindow::subtraction_state_enter);
    machine.addState(calibrationState);
    machine.addState(subtractionState);
}

bool EHistoWindow::is_calibration_state() const { return inState(calibrationState); }

bool EHistoWindow::is_subtraction_state() const { return inState(subtractionState); }

// The argument is a request: true takes effect just in the listed states, while false disables in
// any state. The two setters below work the same way with narrower lists of states.
void EHistoWindow::set_calibrationAct_enablement(bool enable) {
    calibrationAct->setEnabled(enable &&
                               (is_initialize_state() || is_watch_state() || is_freeze_state()));
}

void EHistoWindow::set_applyCalibrationAct_enablement(bool enable) {
    applyCalibrationAct->setEnabled(enable && (is_initialize_state() || is_watch_state()));
}

// Subtraction also requires that no run is open, so this has to be called again when that changes.
void EHistoWindow::set_subtractionAct_enablement(bool enable) {
    subtractionAct->setEnabled(!is_initialize_state() && is_watch_state() && enable &&
                               !runOpen());
}

// watch_state_enter() and freeze_state_enter() set these actions again once the special state is
// over.
void EHistoWindow::disableEnergyActions() {
    set_calibrationAct_enablement(false);
    set_applyCalibrationAct_enablement(false);
    set_subtractionAct_enablement(false);
}

void EHistoWindow::setCalibDialogCoefficients(const CalibrationCoefficient &coefficients) {
    calibDialog.setCoefficients(coefficients);
}

// Passes targets but no coefficients, so the calibration has to be in the store beforehand:
// SetCalibration() writes it first, and histogramChanged() asks IsCalibrationDefined().
void EHistoWindow::setTargetCoefficients() {
    for (const CalibrationTarget &t : calibrationTargets(channel))
        DataProcess::i()->SetHistoCalibrationCoefficients(t.channel, t.plot, t.axis);
}

// Brings the window in line with the selected channel: coefficients, actions, dialog, cut tools
// and finally the drawing. If takeSelectorChannel() returns false, nothing is touched.
void EHistoWindow::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    DataProcess &store = *DataProcess::i();
    const bool defined = store.IsCalibrationDefined(channel);
    if (defined)
        setTargetCoefficients();
    set_calibrationAct_enablement(true);
    set_applyCalibrationAct_enablement(defined);
    // The check mark follows the unit the new histogram is really in, not the one of the previous
    // channel.
    applyCalibrationAct->setChecked(getHistoReal()->isCalibrated(AXIS_X));
    calibDialog.setCurrentCh(channel);

    const bool board = isBoardChannel(channel);
    if (board)
        showCutState(CUT_ENERGY);
    CUTAct->setVisible(board);
    applyCUTAct->setVisible(board);
    cutPanel->setVisible(board);
    redrawAfterChange(roiDrawingFlag());
}

void EHistoWindow::set_xy(QPointF xy) {
    // Calibrated positions get three decimals, raw ones none: 512.4 is shown as 512.400 or as 512
    // padded to six characters.
    const int decimals = applyCalibrationAct->isChecked() ? 3 : 0;
    xLabel->setText(QStringLiteral("x: %1").arg(xy.x(), 6, 'f', decimals));
    yLabel->setText(QStringLiteral("y: %1").arg(QString::number(xy.y(), 'g', 6)));
}

// Switches the channel's histograms between raw and calibrated units, all or none, and converts
// the regions of interest along with them.
void EHistoWindow::ApplyCalibration_clicked() {
    // A click has already flipped the check mark, so this is the unit wanted, not the current one.
    // calibration_state_enter() prepares the same situation by unchecking the action before its
    // call.
    const bool checked = applyCalibrationAct->isChecked();
    DataProcess &store = *DataProcess::i();
    const std::vector<CalibrationTarget> targets = calibrationTargets(channel);
    bool refused = false;
    {
        // Taken in this order and held together; the pipeline takes one at
        // a time, so this order cannot deadlock with it.
        std::vector<std::unique_ptr<QMutexLocker>> locks;
        // These three are locked whether or not the plots are valid. For a time reference in
        // ONE2ALL mode with four stored channels, the loop below adds three more locks, six in
        // total.
        for (plotType_t p : {ENERGY, ENERGY_PSD, TOF_ENERGY})
            locks.push_back(store.LockerPlotPtr(channel, p));
        for (const CalibrationTarget &t : targets) {
            if (t.plot == ENERGY_ENERGY)
                locks.push_back(store.LockerPlotPtr(t.channel, ENERGY_ENERGY));
        }

        // A plot the channel does not have (PSD on a PHA board, time of
        // flight of a time reference) has nothing to switch.
        std::vector<std::pair<CTHisto *, axisType_t>> switched;
        for (const CalibrationTarget &t : targets) {
            CTHisto *h = store.GetHisto(t.channel, t.plot);
            if (!h->isValid())
                continue;
            // Recorded before the attempt, so that the rollback also covers the histogram that
            // refuses.
            switched.emplace_back(h, t.axis);
            if (!h->enableCalibration(checked, t.axis)) {
                refused = true;
                break;
            }
        }
        if (refused) {
            // All or nothing: every histogram back in the unit the action
            // shows again. A refusal has converted its title and range too.
            for (auto s = switched.rbegin(); s != switched.rend(); ++s)
                s->first->enableCalibration(!checked, s->second);
            // Puts the check mark back without emitting triggered, so this method is not entered
            // again. The local value still holds the refused unit.
            applyCalibrationAct->toggle();
        }

        CTHisto *live = getHistoReal();
        if (roiPanelShown() && !refused) {
            // The regions hold plain numbers in the displayed unit, so they have to change with
            // it; after a refusal they must stay.
            for (RegionOfInterest &roi : store.channelRecords[channel].rois[ENERGY]) {
                auto f = [&](double v) {
                    return checked ? live->getConvertedValue(v, AXIS_X)
                                   : live->getInvertedValue(v, AXIS_X);
                };
                // Both old values are read before either is overwritten. The width is converted as
                // a distance, so that an offset cancels: with 2x + 10, a centroid of 100 and a
                // width of 4 become 210 and 210 - 202 = 8, whereas converting the width directly
                // would give 18.
                const double c = roi.centroid;
                const double w = roi.fwhm;
                roi.centroid = f(c);
                roi.fwhm = f(c) - f(c - w);
            }
        }
        live->Draw(clearedPad(), roiDrawingFlag(), false, "");
        fillROIresults();
    }
    // The locks ended with the block above, so this redraw and the freeze capture run without
    // them.
    histogramChanged();
    captureFreezeHisto();
    emit CalibrationApply_signal(channel);
}

void EHistoWindow::calibration_state_enter() {
    if (applyCalibrationAct->isChecked()) {
        // Clicks on the spectrum must be in ADC channels while calibrating.
        applyCalibrationAct->setChecked(false);
        // Unchecking from code emits no triggered signal, so the conversion has to be called by
        // hand.
        ApplyCalibration_clicked();
    }
    calibDialog.setParentHistoWindow(this);
    calibDialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                               Qt::WindowStaysOnTopHint);
    calibDialog.setTitle(comSourceChannel->currentText());
    calibDialog.setWindowIcon(QIcon(kImages + QStringLiteral("cal_setup.png")));
    calibDialog.resetButtonEnablements();

    freezeAct->setEnabled(false);
    clearAct->setEnabled(false);
    fitAct->setEnabled(false);
    analysisAct->setEnabled(true);
    disableEnergyActions();
    set_CUTAct_enablement(false);
    set_applyCUTAct_enablement(false);
    // The dialog's points and coefficients belong to the current channel, and SetCalibration()
    // stores them under it, so the selection must not change meanwhile.
    comSourceChannel->setEnabled(false);

    calibDialog.show();
    const DataProcessCh &record = DataProcess::i()->channelRecords[channel];
    calibDialog.setCoefficients(record.energyCalibration);
    calibDialog.setPoints(record.calibrationPoints);
    calibDialog.fitPoints();
}

void EHistoWindow::clearCalibrationLines() {
    const int points = DataProcess::i()->channelRecords[channel].calibrationPoints.size();
    for (int i = 0; i < points; ++i)
        canvas->clearCalibrationLine(0);
}

// Takes the dialog's coefficients into the store, reports them and hands them to the histograms,
// then leaves the state. Switching the displayed unit is left to ApplyCalibration_clicked().
void EHistoWindow::SetCalibration() {
    calibDialog.showFit(0);
    calibDialog.uncheckviewfit();
    int board = -1;
    int indexOnBoard = 0;
    boardAndIndex(channel, board, indexOnBoard);
    QString unit;
    const std::vector<double> c = calibDialog.getCalibrationCoeff(&unit);
    DataProcess &store = *DataProcess::i();
    store.SetCalibrationCoefficients(channel, QVector<double>(c.begin(), c.end()), unit);
    // Imported spectra are reported with index -1, whatever boardAndIndex() found.
    const int reported =
        Configuration::i()->runningMode == IMPORTED_SPECTRA ? -1 : indexOnBoard;
    // Reports the calibration as read back from the store, so it has to come after
    // SetCalibrationCoefficients().
    CommandSTDout::setCalibration(board, reported, store.channelRecords[channel].energyCalibration);
    clearCalibrationLines();
    setTargetCoefficients();
    exit_calib_cut_roi_states();
}

// The same clean-up as SetCalibration(), but the stored coefficients stay as they were.
void EHistoWindow::CancelCalibration() {
    calibDialog.showFit(0);
    calibDialog.uncheckviewfit();
    clearCalibrationLines();
    exit_calib_cut_roi_states();
}

void EHistoWindow::subtraction_state_enter() {
    CTHisto *live = getHistoReal();
    const CTHisto::Histo1D *shown = live->GetCurrentHisto1D();
    // With no spectrum or an empty one, the state is left again before the dialog opens.
    if (shown == nullptr || shown->GetEntries() == 0.0) {
        CommandSTDout::forwardPopup(QMessageBox::Warning,
                                    QStringLiteral("services.handlers.popupoutputhandler.warning."
                                                   "subtraction"),
                                    QStringLiteral("No spectrum to perform subtraction"));
        // Unchecked before the signal: the watch state reacts to this action's toggled signal, so
        // unchecking it after the return would enter subtraction again.
        subtractionAct->setChecked(false);
        emit watch_signal();
        return;
    }
    live->Draw(clearedPad(), false, true, "");
    canvas->Update(true);
    for (QAction *a : {freezeAct, clearAct, fitAct, analysisAct, spectrumAct})
        a->setEnabled(false);
    disableEnergyActions();
    set_CUTAct_enablement(false);
    set_applyCUTAct_enablement(false);
    comSourceChannel->setEnabled(false);
    // Until a file has been read and scaled, Apply closes the dialog without subtracting.
    subtrahendScaled = false;
    subDialog.clearText();
    subDialog.show();
}

// Gives the subtrahend the binning of the spectrum on display, reads the file into it, scales it
// to the live time and draws it over the spectrum.
void EHistoWindow::SetupSubtrahendHisto(QString filename) {
    CTHisto *live = getHistoReal();
    const CTHisto::Histo1D *shown = live->GetCurrentHisto1D();
    if (shown == nullptr)
        return;
    const int n = live->GetNbinsX();
    std::vector<double> edges;
    edges.reserve(static_cast<std::size_t>(n) + 1);
    // n bins have n + 1 edges. The low edge of bin n + 1, the overflow bin, is the upper edge of
    // the last real bin; four bins give five edges, from bins 1 to 5.
    for (int bin = 1; bin <= n + 1; ++bin)
        edges.push_back(shown->GetBinLowEdge(bin));
    subtrahend.Reset();
    subtrahend.SetBins(n, edges);
    subtrahend.Attributes().lineColor = kSubtrahendLineColor;
    subtrahend.Attributes().fillColor = kSubtrahendFillColor;
    // Cleared before reading, so that a failure with a second file does not leave the flag of the
    // first one set.
    subtrahendScaled = false;

    double liveSeconds = 0.0;
    try {
        BackgroundSpectraReader reader(filename, static_cast<int>(channel), &subtrahend);
        reader.ReadFile();
        liveSeconds = reader.GetLiveTime_sec();
    } catch (const LocalizedException &e) {
        CommandSTDout::forwardPopup(QMessageBox::Critical, e.getLocalizationKey(),
                                    e.getMessage());
        return;
    }
    // Without a live time there is no rate to subtract (the pop-up says so).
    subtrahendScaled = scaleBackgroundToLiveTime(subtrahend, liveSeconds);
    // Drawn even when scaling failed; the flag alone decides whether Apply subtracts.
    canvas->cd(0).Draw(&subtrahend, "HIST SAME");
    canvas->Update(true);
}

// Draws one of four combinations: both spectra, either one alone, or just an empty frame when
// neither is wanted.
void EHistoWindow::ChangeBaseBkgDraw(bool base, bool background) {
    CTHisto *live = getHistoReal();
    const CAxis &axis = *live->axis;
    velk::root::Axis &x = subtrahend.GetXaxis();
    // Drawn alone, the subtrahend brings its own axes, so it takes over the titles, colours and
    // offsets of the live spectrum.
    x.SetTitle(axis.xTitle.toStdString());
    x.SetTitleColor(axis.xTitleColor);
    x.SetTitleOffset(axis.xTitleOffset);
    velk::root::Axis &y = subtrahend.GetYaxis();
    y.SetTitle(kRateTitle.toStdString());
    y.SetTitleColor(axis.yTitleColor);
    y.SetTitleOffset(axis.yTitleOffset);

    velk::root::Pad &pad = clearedPad();
    if (base)
        live->Draw(pad, false, true, "");
    else if (!background)
        live->Draw(pad, false, true, "AXIS");
    // SAME keeps the base spectrum on the pad; without a base, the subtrahend has to draw the
    // frame itself.
    if (background)
        pad.Draw(&subtrahend, base ? "HIST SAME" : "HIST");

    live->SetXRangeUser();
    // Both histograms get the same x range, so the zoom holds whichever of them supplies the
    // frame. The y ranges follow suit when autoscaling is off.
    x.SetRangeUser(axis.x0, axis.x1);
    if (!canvas->getYAutoscale()) {
        live->SetYRangeUser();
        subtrahend.SetYRangeUser(axis.y0, axis.y1);
    }
    canvas->Update(true);
}

void EHistoWindow::ApplySubtraction() {
    if (subtrahendScaled) {
        // A run may have started while the dialog was open.
        QMutexLocker lock = DataProcess::i()->LockerPlot(channel, ENERGY);
        // The lock lasts to the end of this block and is released before the state is left.
        getHistoReal()->applySubtraction(subtrahend);
    }
    DiscardSubtraction();
}

// Ends the state for both outcomes. Closing the dialog window also arrives here, because QDialog
// treats a close as a rejection.
void EHistoWindow::DiscardSubtraction() {
    subDialog.hide();
    subtractionAct->setChecked(false);
    emit watch_signal();
}

// The base class goes first; the setters then check the current state, so their requests are
// granted once the watch state is active.
void EHistoWindow::watch_state_enter() {
    HistoWindow1D::watch_state_enter();
    set_calibrationAct_enablement(true);
    set_applyCalibrationAct_enablement(DataProcess::i()->IsCalibrationDefined(channel));
    set_subtractionAct_enablement(true);
}

void EHistoWindow::freeze_state_enter() {
    HistoWindow1D::freeze_state_enter();
    set_calibrationAct_enablement(true);
    set_applyCalibrationAct_enablement(false);
    set_subtractionAct_enablement(false);
    // A checked action means that the freeze state is just a stop on the way to calibration.
    if (calibrationAct->isChecked())
        emit calibrate_signal();
}

// Here and in the next two states the energy actions are switched off after the base class has set
// up its own.
void EHistoWindow::cutSelection_state_enter() {
    HistoWindow1D::cutSelection_state_enter();
    disableEnergyActions();
}

void EHistoWindow::roiSelection_state_enter() {
    HistoWindow1D::roiSelection_state_enter();
    disableEnergyActions();
}

void EHistoWindow::fit_state_enter() {
    HistoWindow1D::fit_state_enter();
    disableEnergyActions();
}

void EHistoWindow::exit_calib_cut_roi_states() {
    // Unchecked before the base class leaves the state, since freeze_state_enter() would take a
    // checked action as a request to calibrate again.
    calibrationAct->setChecked(false);
    HistoWindow1D::exit_calib_cut_roi_states();
}
