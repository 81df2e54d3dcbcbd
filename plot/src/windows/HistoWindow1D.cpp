/*
 * Adds to the base window what one-dimensional plots share: log scale, fits, cuts, and the
 * statistics and ROI panels. The window is counted in the store as showing its plot, and that
 * count must move with `channel` and be given up once. A new selection runs through
 * histogramChanged, which moves the count, refreshes the cut controls and redraws. Cuts and
 * regions chosen while watching first freeze the picture; the freeze handler then signals the move
 * to the selection state. Leaving a selection returns to watching or frozen, depending on the
 * freeze button.
 */
#include "windows/HistoWindow1D.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "common/LocalizedException.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/FitPanelDialog.h"
#include "canvas/RootCanvas.h"
#include "widgets/CCutDefinitionPanel.h"
#include "widgets/ROIWidget.h"
#include "widgets/StatisticsPlotWidget.h"
#include "windows/PlotWindowStyle.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

#include <cmath>

namespace {

constexpr int kPullMs = 500;
// Half the normal rate, used while the ROI panel is open, where each pull also refills the ROI
// results.
constexpr int kPullWithRoiPanelMs = 1000;
const QString kImages = QStringLiteral(":gui/src/main/resources/images/");

// Six significant digits, so 1234567 reads 1.23457e+06.
QString g6(double v) { return QString::number(v, 'g', 6); }

} // namespace

HistoWindow1D::HistoWindow1D(QWidget *parent, int idx) : HistoWindow(parent, idx) {}

HistoWindow1D::~HistoWindow1D() {
    machine.stop();
    // The dialog was opened on the frozen copy, so it is closed while that copy still exists; the
    // base class frees it later.
    if (fitDialog)
        fitDialog->close();
    // Does nothing when closeEvent has already given up the count; it covers a window deleted
    // without being closed.
    releaseShown();
    delete roiSelectionState;
    delete fitState;
}

unsigned HistoWindow1D::chooseChannel(bool replacement) const {
    const unsigned size = DataProcess::i()->PlotShownSize(plotType);
    // The last channel is the fallback and is returned untested: with 4 channels, 0 to 2 are
    // tested and 3 is the answer if they fail. An empty store gives 0, which is not a valid
    // channel, so the caller has to check it.
    const unsigned last = size > 0 ? size - 1 : 0;
    for (unsigned j = 0; j < last; ++j) {
        if (replacement ? passesReplacementTest(j) : passesCreationTest(j))
            return j;
    }
    return last;
}

void HistoWindow1D::showTimeUnit() {
    // If this changes the index, the selector's signal runs TimeScaleClicked with the new unit.
    comTimeScale->setCurrentIndex(getHistoReal()->timeUnit);
}

void HistoWindow1D::rescaleTime(int unit) {
    {
        // The lock covers the rescaling alone; DrawHistogram is called without it, as in the other
        // places that draw through the store.
        auto lock = DataProcess::i()->LockerPlot(channel, plotType);
        getHistoReal()->timeAxisRescale(static_cast<timeUnit_t>(unit), AXIS_X);
    }
    DataProcess::i()->DrawHistogram(channel, plotType, roiPanelShown(), clearedPad());
    fillROIresults();
}

void HistoWindow1D::chooseAndCountChannel() {
    channel = chooseChannel();
    // Fails when the store is empty, where chooseChannel returns 0; the window then stays
    // uncounted and has nothing to release later.
    if (channel < DataProcess::i()->PlotShownSize(plotType)) {
        DataProcess::i()->IncreaseShown(channel, plotType);
        counted = true;
    }
}

void HistoWindow1D::releaseShown() {
    DataProcess *store = DataProcess::i();
    // Lowers the count of the current `channel`, so this must run before `channel` is changed. The
    // range test covers a store that has shrunk since the plot was counted.
    if (counted && store != nullptr && channel < store->PlotShownSize(plotType))
        store->DecreaseShown(channel, plotType);
    // Cleared even if nothing was lowered, which makes a second call harmless.
    counted = false;
}

void HistoWindow1D::closeEvent(QCloseEvent *event) {
    // A closed window no longer shows its plot, whenever it is deleted.
    releaseShown();
    // Comes last because the base announces the closing, after which the window may no longer be
    // touched.
    HistoWindow::closeEvent(event);
}

void HistoWindow1D::Initialize() {
    // Creates the toolbar, the canvas and the cut actions that the code below uses.
    HistoWindow::Initialize();
    labelStyle1D = QStringLiteral("font: 11px \"Titillium Web\"");
    auto make = [this](const QString &text, const char *icon, const QString &tip) {
        auto *a = new QAction(QIcon(kImages + QLatin1String(icon)), text, toolBar);
        a->setStatusTip(tip);
        return a;
    };
    logYAct = make(tr("Log Y"), "logscale.png", tr("Set logarithmic scale on Y axis"));
    logYAct->setCheckable(true);
    connect(logYAct, &QAction::triggered, this, &HistoWindow1D::LogY_clicked);
    fitAct = make(tr("Fit"), "fit.png", tr("Open ROOT fit panel"));
    fitAct->setCheckable(true);
    // Fitting needs a frozen copy, so the action is first enabled on entering the frozen state.
    fitAct->setEnabled(false);
    analysisAct = make(tr("Analysis"), "analysis.png", tr("Spectrum analysis panel"));
    analysisAct->setCheckable(true);
    connect(analysisAct, &QAction::toggled, this, &HistoWindow1D::Analysis_clicked);
    spectrumAct = make(tr("Save spectrum"), "savehistogram.png", tr("Save current spectrum to file"));
    connect(spectrumAct, &QAction::triggered, this, &HistoWindow::Spectrum_clicked);

    analysisMenu = new QMenu(toolBar);
    analysisGroup = new QActionGroup(analysisMenu);
    analysisGroup->setExclusive(true);
    statisticsItem = analysisMenu->addAction(tr("Statistics"));
    roiItem = analysisMenu->addAction(tr("ROI"));
    for (QAction *item : {statisticsItem, roiItem}) {
        item->setCheckable(true);
        item->setIconVisibleInMenu(false);
        analysisGroup->addAction(item);
    }
    statisticsItem->setChecked(true);
    analysisMenu->setStyleSheet(labelStyle1D);
    analysisAct->setMenu(analysisMenu);
    connect(analysisGroup, &QActionGroup::triggered, this, &HistoWindow1D::AnalysisGroup_clicked);

    CUTAct->setCheckable(true);
    applyCUTAct->setCheckable(true);
    set_applyCUTAct_enablement(false);
    // Connected to `triggered`, which setChecked does not emit. When showCutState sets the check
    // mark from the stored cut, no command is sent back to the controller.
    connect(applyCUTAct, &QAction::triggered, this, &HistoWindow1D::ApplyCUT_clicked);

    statisticsPanel = new StatisticsPlotWidget(canvasContainer, this);
    statisticsPanel->setStyleSheet(barStyle);
    statisticsPanel->setLabelFont(labelStyle1D);
    roiWidget = new ROIWidget(canvasContainer, this);
    roiWidget->setStyle(barStyle, labelStyle);
    connect(roiWidget, &ROIWidget::roiSelectionDone, this, [this] { exit_calib_cut_roi_states(); });
    // These changes alter how regions are drawn but not the data, so redrawing the current
    // picture, live or frozen, is enough.
    for (auto redraw : {&ROIWidget::FitMode_Changed, &ROIWidget::ROIs_Loaded,
                        &ROIWidget::RoiEdge_Changed})
        connect(roiWidget, redraw, this, [this] { forcedDraw(); });
    // Edges travel both ways: those typed in the table go to the canvas, and those defined on the
    // canvas come back to the table.
    connect(roiWidget, &ROIWidget::RoiEdge_Typed, canvas, &RootCanvas::roiEdge_typed);
    connect(canvas, &RootCanvas::roiEdge, roiWidget, &ROIWidget::RoiEdge_Defined);
    connect(canvas, &RootCanvas::addRoiTableRow, roiWidget, &ROIWidget::Add_RoiRow);
    analysisWidgets = {statisticsPanel, roiWidget};
    for (QWidget *w : analysisWidgets)
        w->hide();
    fillROIresults();
    // Replaces the zero interval left by the base, before the watch state can start the timer.
    updateTimer.setInterval(kPullMs);
}

void HistoWindow1D::buildToolBar(bool withCuts) {
    toolBar->addAction(freezeAct);
    toolBar->addAction(clearAct);
    toolBar->addAction(unzoomAct);
    toolBar->addAction(logYAct);
    toolBar->addSeparator();
    toolBar->addAction(fitAct);
    toolBar->addAction(analysisAct);
    toolBar->addSeparator();
    // Windows without cuts leave these two off the bar, but the actions still exist, so the state
    // handlers can set them without asking.
    if (withCuts) {
        toolBar->addAction(CUTAct);
        toolBar->addAction(applyCUTAct);
        toolBar->addSeparator();
    }
    toolBar->addAction(snapAct);
    toolBar->addAction(spectrumAct);
    plotstyle::addToolBarSpacer(toolBar);
}

void HistoWindow1D::InitStartFSM() {
    roiSelectionState = new QState();
    fitState = new QState();
    // Must run before the transitions below are added, since the base states are null until then.
    HistoWindow::InitStartFSM();
    // Watching does not lead straight to a selection. Both actions go to the frozen state first,
    // whose entry handler sees the checked cut action or the empty ROI row and signals the second
    // step.
    watchState->addTransition(CUTAct, &QAction::toggled, freezeState);
    watchState->addTransition(roiWidget, &ROIWidget::AddRoi_Clicked, freezeState);
    freezeState->addTransition(roiWidget, &ROIWidget::AddRoi_Clicked, roiSelectionState);
    freezeState->addTransition(fitAct, &QAction::toggled, fitState);
    freezeState->addTransition(CUTAct, &QAction::toggled, cutSelectionState);
    freezeState->addTransition(this, &HistoWindow1D::roi_signal, roiSelectionState);
    // The only way out of the fit state is to toggle the fit action again.
    fitState->addTransition(fitAct, &QAction::toggled, freezeState);
    roiSelectionState->addTransition(this, &HistoWindow::watch_signal, watchState);
    roiSelectionState->addTransition(this, &HistoWindow::freeze_signal, freezeState);
    connect(fitState, &QState::entered, this, [this] { fit_state_enter(); });
    connect(fitState, &QState::exited, this, [this] {
        if (fitDialog)
            fitDialog->close();
    });
    connect(roiSelectionState, &QState::entered, this, [this] {
        canvas->resetROIdefinition();
        roiSelection_state_enter();
    });
    machine.addState(roiSelectionState);
    machine.addState(fitState);
}

bool HistoWindow1D::is_roiSelection_state() const { return inState(roiSelectionState); }

bool HistoWindow1D::is_fit_state() const { return inState(fitState); }

QList<QAction *> HistoWindow1D::analysisItems() const { return {statisticsItem, roiItem}; }

QString HistoWindow1D::xReadout() const { return xLabel->text(); }

QString HistoWindow1D::yReadout() const { return yLabel->text(); }

void HistoWindow1D::fillROIresults() {
    if (roiPanelShown())
        roiWidget->fillROIResults();
}

bool HistoWindow1D::isRoiWidgetVisible() const {
    // Safe to ask before Initialize has created the panel; the answer is then false.
    return roiWidget != nullptr && roiWidget->isVisible();
}

bool HistoWindow1D::isRoiWidgetReadonly() const {
    return roiWidget != nullptr && roiWidget->isReadonlyMode();
}

// The flag handed to the histogram's Draw: a hidden or read-only panel turns region drawing off.
bool HistoWindow1D::roiDrawingFlag() const { return isRoiWidgetVisible() && !isRoiWidgetReadonly(); }

void HistoWindow1D::updateRoiWidget(bool b) {
    roiWidget->updateHeader();
    roiWidget->updateCells(b);
    roiWidget->fillROIResults();
    roiWidget->setDeleteAllButtonEnablement(true);
}

void HistoWindow1D::setRoiWidgetReadonlyMode(bool on) { roiWidget->setReadonlyMode(on); }

void HistoWindow1D::setRoiButtons(bool add, bool deleteOne, bool deleteAll, bool fitModes) {
    roiWidget->setAddButtonEnablement(add);
    // `deleteOne` can only switch this button off; true leaves it as it was, unlike the other
    // three flags, which set their buttons both ways.
    if (!deleteOne)
        roiWidget->setDeleteButtonEnablement(false);
    roiWidget->setDeleteAllButtonEnablement(deleteAll);
    roiWidget->setFitModeButtonsEnablement(fitModes);
}

const Cut &HistoWindow1D::windowCut() const {
    // A reference into the store's records, indexed without a range test, so `channel` must be
    // valid here.
    return DataProcess::i()->channelRecords[channel].cuts[plotType2cutVariable(plotType)];
}

bool HistoWindow1D::cutDefined() const {
    const Cut &cut = windowCut();
    return cut.lowDefined && cut.highDefined;
}

void HistoWindow1D::setCutActions() {
    // A cut that is being applied cannot be redefined until it is switched off; a channel without
    // a complete cut can have one defined at once.
    set_CUTAct_enablement(cutDefined() ? !windowCut().apply : true);
}

void HistoWindow1D::watch_state_enter() {
    HistoWindow::watch_state_enter();
    analysisAct->setEnabled(true);
    fitAct->setEnabled(false);
    // The machine already counts a state as active when its entry handler runs, so the state tests
    // inside these setters see watching here.
    setCutActions();
    set_applyCUTAct_enablement(cutDefined());
    setRoiButtons(true, true, true, true);
}

void HistoWindow1D::freeze_state_enter() {
    HistoWindow::freeze_state_enter();
    analysisAct->setEnabled(true);
    fitAct->setEnabled(true);
    setCutActions();
    set_applyCUTAct_enablement(false);
    setRoiButtons(true, true, true, true);
    // Second step of a cut started while watching. The transition is taken once this handler has
    // finished, so the frozen copy is on the pad before the selection begins.
    if (CUTAct->isChecked())
        emit cut_signal();
    // The same second step for a region: an empty last row is one that was added but has no edges
    // yet.
    if (roiWidget->isLastRowEmpty())
        emit roi_signal();
}

void HistoWindow1D::cutSelection_state_enter() {
    HistoWindow::cutSelection_state_enter();
    analysisAct->setEnabled(true);
    fitAct->setEnabled(false);
    set_CUTAct_enablement(false);
    set_applyCUTAct_enablement(false);
    roiWidget->setAddButtonEnablement(false);
    roiWidget->setFitModeButtonsEnablement(false);
    const int n = comSourceChannel->currentIndex(plotType);
    // Without a stored histogram there is no calibration to compare the old edges with, so no
    // reset is sent.
    if (n < 0 || static_cast<unsigned>(n) >= DataProcess::i()->PlotShownSize(plotType))
        return;
    // Held while the histogram's calibration is read to decide whether the old edges need zeroing.
    auto lock = DataProcess::i()->LockerPlot(channel, plotType);
    resetCutEdges(static_cast<cutVariable_t>(plotType2cutVariable(plotType)),
                  static_cast<unsigned>(n), *DataProcess::i()->GetHisto(n, plotType), AXIS_X);
}

void HistoWindow1D::roiSelection_state_enter() {
    freezeAct->setEnabled(false);
    clearAct->setEnabled(false);
    fitAct->setEnabled(false);
    set_CUTAct_enablement(false);
    set_applyCUTAct_enablement(false);
    setRoiButtons(false, false, false, false);
    // Switched off here, though not during cut selection, so that the ROI panel cannot be hidden
    // while a region is being defined.
    analysisAct->setEnabled(false);
    comSourceChannel->setEnabled(false);
}

void HistoWindow1D::fit_state_enter() {
    comSourceChannel->setEnabled(false);
    freezeAct->setEnabled(false);
    analysisAct->setEnabled(true);
    set_CUTAct_enablement(false);
    set_applyCUTAct_enablement(false);
    canvas->cd(0);
    // No copy exists if memory ran out when freezing. The state is still entered, but without a
    // dialog.
    if (!histoFreeze)
        return;
    // Shown for the fit only; the freeze handler turns the statistics off again on the way back.
    histoFreeze->SetStats(true);
    fitDialog = histoFreeze->FitPanel();
    // The cast gives null for a null pointer or another kind of dialog, in which case there is
    // nothing to connect. Each fit then triggers a redraw, which brings its curve to the pad.
    if (auto *panel = qobject_cast<FitPanelDialog *>(fitDialog.data()))
        connect(panel, &FitPanelDialog::fitted, this, &HistoWindow1D::forcedDraw);
    forcedDraw();
}

void HistoWindow1D::exit_calib_cut_roi_states() {
    if (is_roiSelection_state()) {
        // forcedDraw ignores the ROI selection state, so the picture with the finished region is
        // drawn directly, from the copy or from the live plot.
        if (freezeAct->isChecked()) {
            histoFreeze->Draw(clearedPad(), roiDrawingFlag(), false, "");
            fillROIresults();
            canvas->Update(true);
        } else {
            handle_update_Histo();
        }
        try {
            // A failed save is reported, and the method then still goes on to leave the selection
            // state.
            DataProcess::i()->SaveROIs(QString(), -1, -1);
        } catch (const LocalizedException &e) {
            // A slot must not let the failure escape into the event loop.
            CommandSTDout::forwardPopup(QMessageBox::Critical, e.getLocalizationKey(),
                                        e.getMessage());
        }
    }
    // Has to happen before the state is left. The selection states have no transition on this
    // toggle, but the frozen state would take it, or a check mark still set, as the start of
    // another cut.
    CUTAct->setChecked(false);
    roiWidget->clearTableSelection();
    HistoWindow::exit_calib_cut_roi_states();
}

void HistoWindow1D::ApplyCUT_clicked() {
    int board = -1;
    int indexOnBoard = 0;
    boardAndIndex(channel, board, indexOnBoard);
    // `triggered` arrives after the check mark has changed, so this is already the state the user
    // asked for.
    const bool checked = applyCUTAct->isChecked();
    CommandSTDout::applyCut(static_cast<cutVariable_t>(plotType2cutVariable(plotType)), board,
                            indexOnBoard, CBool(checked));
    // An applied cut must not be redefined, so defining is blocked as long as the mark is set.
    set_CUTAct_enablement(!checked);
}

bool HistoWindow1D::takeSelectorChannel() {
    const int n = comSourceChannel->currentIndex(plotType);
    DataProcess &store = *DataProcess::i();
    // An index outside the store returns before anything is changed: channel, count and filter
    // level stay as they were.
    if (n < 0 || static_cast<unsigned>(n) >= store.PlotShownSize(plotType))
        return false;
    // Uses the old `channel`, so it comes before the assignment below. Reselecting the same
    // channel lowers and raises its count, with no net effect.
    releaseShown();
    store.IncreaseShown(static_cast<unsigned>(n), plotType);
    counted = true;
    channel = static_cast<unsigned>(n);
    emit SrcChanged_signal(channel);
    // The level belongs to the histogram, so the selector's choice has to be carried over to the
    // newly shown one.
    getHistoReal()->currentLevel = static_cast<filterLevel_t>(comFilter->currentIndex());
    return true;
}

void HistoWindow1D::showCutState(cutVariable_t variable) {
    const Cut &cut = DataProcess::i()->channelRecords[channel].cuts[variable];
    cutPanel->setCutText(plotType);
    // Both edges are required: a cut with just one of them is treated as undefined, so it can be
    // defined but not applied.
    if (cut.lowDefined && cut.highDefined) {
        cutPanel->setCutxLxH(plotType, channel);
        applyCUTAct->setChecked(cut.apply);
        set_CUTAct_enablement(!cut.apply);
        set_applyCUTAct_enablement(true);
    } else {
        cutPanel->resetCutxLxH();
        applyCUTAct->setChecked(false);
        set_CUTAct_enablement(true);
        set_applyCUTAct_enablement(false);
    }
}

void HistoWindow1D::redrawAfterChange(bool rois) {
    updateRoiWidget(false);
    // In these states the pad holds the frozen copy, which a drawing from the store would replace;
    // only the ROI table is brought up to date.
    if (is_freeze_state() || is_cutSelection_state())
        return;
    DataProcess::i()->DrawHistogram(channel, plotType, rois, clearedPad());
    fillROIresults();
    canvas->Update(true);
}

void HistoWindow1D::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    const bool board = isBoardChannel(channel);
    if (board) {
        showCutState(static_cast<cutVariable_t>(plotType2cutVariable(plotType)));
    } else {
        CUTAct->setVisible(false);
        applyCUTAct->setVisible(false);
    }
    cutPanel->setVisible(board);
    redrawAfterChange(roiDrawingFlag());
}

void HistoWindow1D::upgradeSource(int previous) {
    reinitQComboSource();
    // What the refill left selected, compared at the end with the final choice. If this is 0 and
    // the channel is 3, the selector's signal runs histogramChanged; if both are 0, it is called
    // by hand.
    const int noted = comSourceChannel->currentIndex(plotType);
    DataProcess &store = *DataProcess::i();
    const unsigned total = Configuration::i()->GetTotalNumberOfChannels();
    // Tested against the new configuration, because the old channel number may lie past its end.
    const bool previousExists = previous >= 0 && static_cast<unsigned>(previous) < total;
    if (previousExists && passesKeepTest(static_cast<unsigned>(previous))) {
        channel = static_cast<unsigned>(previous);
    } else {
        const unsigned chosen = chooseChannel(true);
        store.IncreaseShown(chosen, plotType);
        // A previous channel that no longer exists is left out. When histogramChanged runs later,
        // it releases and counts the chosen channel again, so the window still counts once.
        if (previousExists && counted)
            store.DecreaseShown(static_cast<unsigned>(previous), plotType);
        counted = true;
        channel = chosen;
    }
    comSourceChannel->setCurrentIndex(static_cast<int>(channel), plotType);
    // An unchanged selection emits nothing.
    if (noted == static_cast<int>(channel))
        histogramChanged();
}

void HistoWindow1D::handle_update_Histo() {
    auto lock = DataProcess::i()->LockerPlot(channel, plotType);
    CTHisto *live = getHistoReal();
    live->Draw(clearedPad(), roiDrawingFlag(), false, "");
    // Refilled under the same lock as the drawing, so the results belong to the contents just
    // drawn.
    fillROIresults();
    live->SetXRangeUser();
    if (!canvas->getYAutoscale())
        live->SetYRangeUser();
    canvas->Update(true);
}

void HistoWindow1D::captureFreezeHisto() {
    if (!takeFrozenCopy())
        return;
    histoFreeze->Draw(clearedPad(), roiDrawingFlag(), false, "");
    fillROIresults();
    canvas->Update(true);
}

void HistoWindow1D::forcedDraw() {
    // The fit state also shows the frozen copy, so a redraw after a fit takes this branch and
    // includes the fitted curve.
    if (is_freeze_state() || is_fit_state()) {
        velk::root::Pad &pad = clearedPad();
        if (histoFreeze)
            histoFreeze->Draw(pad, roiDrawingFlag(), false, "");
        fillROIresults();
        canvas->Update(true);
    } else if (is_watch_state()) {
        handle_update_Histo();
    }
}

void HistoWindow1D::Clear_clicked() {
    auto lock = DataProcess::i()->LockerPlot(channel, plotType);
    CTHisto *live = getHistoReal();
    live->ResetAll();
    live->Draw(clearedPad(), roiDrawingFlag(), false, "");
    // Refilled so that the table does not keep results from the contents just erased.
    fillROIresults();
}

void HistoWindow1D::rootMouseReleased() {
    double ymin = canvas->GetUymin();
    double ymax = canvas->GetUymax();
    if (logYAct->isChecked()) {
        // On a logarithmic axis the canvas gives Y limits as exponents, while keepShownRanges
        // wants real values: limits of 0 and 3 become 1 and 1000.
        ymin = std::pow(10.0, ymin);
        ymax = std::pow(10.0, ymax);
    }
    keepShownRanges(ymin, ymax);
}

void HistoWindow1D::LogY_clicked() {
    canvas->SetLogy(logYAct->isChecked());
    canvas->Modified();
}

void HistoWindow1D::set_xy(QPointF xy) {
    xLabel->setText(QStringLiteral("x: %1").arg(g6(xy.x())));
    yLabel->setText(QStringLiteral("y: %1").arg(g6(xy.y())));
}

void HistoWindow1D::hidePanels() {
    for (QWidget *w : analysisWidgets) {
        canvasLayout->removeWidget(w);
        w->hide();
    }
    canvasLayout->removeWidget(canvas);
    canvasLayout->addWidget(canvas, 0, 0);
    // A grid layout keeps its stretch factors after the widgets are gone, so an emptied row or
    // column would still take its share of the space without this reset.
    canvasLayout->setColumnStretch(0, 1);
    canvasLayout->setColumnStretch(1, 0);
    canvasLayout->setRowStretch(0, 1);
    canvasLayout->setRowStretch(1, 0);
    handle_update_Histo();
    updateTimer.setInterval(kPullMs);
}

void HistoWindow1D::showStatisticsPanel() {
    canvasLayout->removeWidget(canvas);
    canvasLayout->addWidget(statisticsPanel, 0, 0);
    canvasLayout->addWidget(canvas, 0, 1);
    // The panel gets about a tenth of the width.
    canvasLayout->setColumnStretch(0, 1);
    canvasLayout->setColumnStretch(1, 9);
    statisticsPanel->show();
    handle_update_Histo();
    updateTimer.setInterval(kPullMs);
}

void HistoWindow1D::showRoiPanel() {
    canvasLayout->removeWidget(canvas);
    canvasLayout->addWidget(canvas, 0, 0);
    canvasLayout->addWidget(roiWidget, 1, 0);
    // The panel gets about a sixth of the height.
    canvasLayout->setRowStretch(0, 5);
    canvasLayout->setRowStretch(1, 1);
    // Shown before the redraw below, because region drawing and the ROI results depend on the
    // panel being visible.
    roiWidget->show();
    handle_update_Histo();
    updateTimer.setInterval(kPullWithRoiPanelMs);
}

void HistoWindow1D::Analysis_clicked(bool on) {
    if (!on) {
        hidePanels();
        return;
    }
    if (statisticsItem->isChecked())
        showStatisticsPanel();
    else if (roiItem->isChecked())
        showRoiPanel();
}

void HistoWindow1D::AnalysisGroup_clicked(QAction *item) {
    // With the panel closed, the menu's exclusive group simply remembers the choice, and
    // Analysis_clicked reads it the next time the panel is opened.
    if (!analysisAct->isChecked())
        return;
    // Returns to the bare canvas first, so the old panel and its stretch factors are gone before
    // the other one is laid out.
    hidePanels();
    if (item == statisticsItem)
        showStatisticsPanel();
    else if (item == roiItem)
        showRoiPanel();
}
