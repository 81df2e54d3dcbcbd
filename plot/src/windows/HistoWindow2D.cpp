/*
 * Shared behaviour for windows that plot one channel in two dimensions and carry a separate cut on
 * X and on Y. Construction leaves the menus and actions null, so Initialize has to run before
 * buildToolBar, InitStartFSM or the enablement setters touch them. A source or level change goes
 * through takeSelectorChannel, which stores the selected channel in the window, and ends in
 * finishChange, which redraws from the store unless the picture is being held. The static cut
 * helpers read the store's channel records directly and keep no copy in the window.
 */
#include "windows/HistoWindow2D.h"

#include "analysis/DataProcess.h"
#include "widgets/ChannelQComboBox.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "widgets/CCutDefinitionPanel.h"
#include "windows/PlotWindowStyle.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

namespace {

constexpr int kPullMs = 1000;

} // namespace

HistoWindow2D::HistoWindow2D(QWidget *parent, int idx) : HistoWindow(parent, idx) {}

void HistoWindow2D::Initialize(axisType_t mainCutAxis) {
    HistoWindow::Initialize();
    CUTMenu = new QMenu(toolBar);
    CUTXAct = CUTMenu->addAction(tr("X CUT"));
    CUTYAct = CUTMenu->addAction(tr("Y CUT"));
    CUTAct->setMenu(CUTMenu);
    applyCUTMenu = new QMenu(toolBar);
    applyCUTXAct = applyCUTMenu->addAction(tr("Apply X CUT"));
    applyCUTYAct = applyCUTMenu->addAction(tr("Apply Y CUT"));
    applyCUTAct->setMenu(applyCUTMenu);
    for (QAction *a : {CUTXAct, CUTYAct, applyCUTXAct, applyCUTYAct}) {
        a->setCheckable(true);
        a->setIconVisibleInMenu(false);
    }
    // The plain buttons only toggle the chosen menu action, so a click on either button or menu
    // entry ends in the same toggled signal.
    QAction *mainCut = mainCutAxis == AXIS_Y ? CUTYAct : CUTXAct;
    QAction *mainApply = mainCutAxis == AXIS_Y ? applyCUTYAct : applyCUTXAct;
    connect(CUTAct, &QAction::triggered, mainCut, &QAction::toggle);
    connect(applyCUTAct, &QAction::triggered, mainApply, &QAction::toggle);
    set_applyCUT2DAct_enablement(false, false);
    connect(applyCUTXAct, &QAction::toggled, this, [this] { ApplyCUTX_clicked(); });
    connect(applyCUTYAct, &QAction::toggled, this, [this] { ApplyCUTY_clicked(); });
    spectrumAct = new QAction(QIcon(QStringLiteral(":gui/src/main/resources/images/savehistogram.png")),
                              tr("Save spectrum"), toolBar);
    spectrumAct->setStatusTip(tr("Save current spectrum to file"));
    connect(spectrumAct, &QAction::triggered, this, &HistoWindow::Spectrum_clicked);
    // This sets the period only; it does not start the timer.
    updateTimer.setInterval(kPullMs);
}

void HistoWindow2D::buildToolBar() {
    toolBar->addAction(freezeAct);
    toolBar->addAction(clearAct);
    toolBar->addAction(unzoomAct);
    toolBar->addSeparator();
    toolBar->addAction(CUTAct);
    toolBar->addAction(applyCUTAct);
    toolBar->addSeparator();
    toolBar->addAction(snapAct);
    toolBar->addAction(spectrumAct);
    plotstyle::addToolBarSpacer(toolBar);
}

// It calls a virtual channel test through chooseChannel, so it may run only once the concrete
// class is constructed, not from this class's constructor.
void HistoWindow2D::initializeFilteredOnly() {
    channel = chooseChannel();
    Initialize(AXIS_X);
    comFilter->setCurrentIndex(FILTERED);
    filterContainer->setEnabled(false);
    buildToolBar();
    histogramChanged();
}

// The toggled signal fires on checking and on unchecking alike. From watch, one toggle leads only
// to freeze; a further toggle while in freeze leads to cut selection.
void HistoWindow2D::InitStartFSM() {
    HistoWindow::InitStartFSM();
    watchState->addTransition(CUTXAct, &QAction::toggled, freezeState);
    watchState->addTransition(CUTYAct, &QAction::toggled, freezeState);
    freezeState->addTransition(CUTXAct, &QAction::toggled, cutSelectionState);
    freezeState->addTransition(CUTYAct, &QAction::toggled, cutSelectionState);
}

// The last channel is returned without being tested. With 4 channels, 0, 1 and 2 are tried in turn
// and 3 is the fallback; with none the result is 0, so it is no proof that a channel exists.
unsigned HistoWindow2D::chooseChannel() const {
    const unsigned total = Configuration::i()->GetTotalNumberOfChannels();
    const unsigned last = total > 0 ? total - 1 : 0;
    for (unsigned j = 0; j < last; ++j) {
        if (passesCreationTest(j))
            return j;
    }
    return last;
}

QString HistoWindow2D::xReadout() const { return xLabel->text(); }

QString HistoWindow2D::yReadout() const { return yLabel->text(); }

// A calibrated axis gets three decimals, an uncalibrated one none, both padded to six characters:
// 12.5 gives "12.500" when calibrated, and 512 gives three spaces and "512" when not.
QString HistoWindow2D::axisText(double value, axisType_t axis) const {
    const bool calibrated = getHistoReal()->isCalibrated(axis);
    return QStringLiteral("%1").arg(value, 6, 'f', calibrated ? 3 : 0);
}

// The request counts only in the initialize, watch and freeze states; in any other state both axes
// are switched off whatever the caller asks.
void HistoWindow2D::set_CUT2DAct_enablement(bool x, bool y) {
    if (!is_initialize_state() && !is_watch_state() && !is_freeze_state())
        x = y = false;
    CUTXAct->setEnabled(x);
    CUTYAct->setEnabled(y);
    CUTAct->setEnabled(x || y);
}

// Stricter than the definition actions: freeze also switches these off.
void HistoWindow2D::set_applyCUT2DAct_enablement(bool x, bool y) {
    if (!is_initialize_state() && !is_watch_state())
        x = y = false;
    applyCUTXAct->setEnabled(x);
    applyCUTYAct->setEnabled(y);
    applyCUTAct->setEnabled(x || y);
}

void HistoWindow2D::resetCutDefinitionPanel() {
    cutPanel->resetCutxLxH();
    updateCutDefinitionPanel();
}

// Unchecking emits toggled for an action that was checked, the same signal that drives the
// transitions in InitStartFSM, so the state in which this runs matters.
void HistoWindow2D::exit_calib_cut_roi_states() {
    CUTXAct->setChecked(false);
    CUTYAct->setChecked(false);
    HistoWindow::exit_calib_cut_roi_states();
}

// There is no range check, so ch must be a valid index into channelRecords.
const Cut &HistoWindow2D::cutOf(unsigned ch, cutVariable_t v) {
    return DataProcess::i()->channelRecords[ch].cuts[v];
}

bool HistoWindow2D::defined(unsigned ch, cutVariable_t v) {
    const Cut &c = cutOf(ch, v);
    return c.lowDefined && c.highDefined;
}

// The apply flag alone is not enough: a cut with one edge missing counts as not applied.
bool HistoWindow2D::applied(unsigned ch, cutVariable_t v) {
    return defined(ch, v) && cutOf(ch, v).apply;
}

void HistoWindow2D::applyLine(unsigned ch, cutVariable_t v, bool on) {
    int board = -1;
    int indexOnBoard = 0;
    boardAndIndex(ch, board, indexOnBoard);
    CommandSTDout::applyCut(v, board, indexOnBoard, CBool(on));
}

void HistoWindow2D::resetCut(cutVariable_t v, unsigned m, axisType_t axis) {
    DataProcess &store = *DataProcess::i();
    if (m >= store.channelRecords.size())
        return;
    auto lock = store.LockerPlot(channel, plotType);
    resetCutEdges(v, m, *store.GetHisto(m, plotType), axis);
}

// On false, nothing has changed: the channel, level and panel text stay as they were and no signal
// is emitted.
bool HistoWindow2D::takeSelectorChannel() {
    const int n = comSourceChannel->currentIndex(plotType);
    if (n < 0 || static_cast<unsigned>(n) >= DataProcess::i()->channelRecords.size())
        return false;
    channel = static_cast<unsigned>(n);
    emit SrcChanged_signal(channel);
    getHistoReal()->currentLevel = static_cast<filterLevel_t>(comFilter->currentIndex());
    cutPanel->setCutText(plotType);
    return true;
}

void HistoWindow2D::showCutPanelEdges(bool shown) {
    if (shown)
        cutPanel->setCutxLxH(plotType, channel);
    else
        cutPanel->resetCutxLxH();
}

void HistoWindow2D::finishChange() {
    // Visibility follows the new channel even while the plot is held; only the redraw below is
    // skipped, so a frozen picture or a cut being defined is not drawn over.
    cutPanel->setVisible(isBoardChannel(channel));
    if (is_freeze_state() || is_cutSelection_state())
        return;
    DataProcess::i()->DrawHistogram(channel, plotType, false, clearedPad());
    canvas->Update(true);
}

// The previous channel survives only if it is still in range and passes the keep test. With 4
// channels, a previous value of 5 or -1 goes to chooseChannel instead.
void HistoWindow2D::upgradeSource(int previous) {
    reinitQComboSource();
    const int noted = comSourceChannel->currentIndex(plotType);
    const unsigned total = Configuration::i()->GetTotalNumberOfChannels();
    const bool keep = previous >= 0 && static_cast<unsigned>(previous) < total &&
                      passesKeepTest(static_cast<unsigned>(previous));
    channel = keep ? static_cast<unsigned>(previous) : chooseChannel();
    comSourceChannel->setCurrentIndex(static_cast<int>(channel), plotType);
    // If the rebuilt selector already stood on this channel, setting the index moves nothing, so
    // the change handling is called directly.
    if (noted == static_cast<int>(channel))
        histogramChanged();
}
