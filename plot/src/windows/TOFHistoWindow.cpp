/*
 * Sets up a DELTA_T plot for a channel that is not itself the time reference. Initialize selects
 * the FILTERED level and locks that choice, then histogramChanged fits the cut panel and time unit
 * to the channel and redraws.
 */
#include "windows/TOFHistoWindow.h"

#include "analysis/DataProcess.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "widgets/CCutDefinitionPanel.h"

#include <QAction>
#include <QComboBox>

TOFHistoWindow::TOFHistoWindow(QWidget *parent, int idx) : HistoWindow1D(parent, idx) {
    plotType = DELTA_T;
    Initialize();
    InitStartFSM();
}

void TOFHistoWindow::Initialize() {
    chooseAndCountChannel();
    HistoWindow1D::Initialize();
    comFilter->setCurrentIndex(FILTERED);
    filterContainer->setEnabled(false);
    timeScaleContainer->setVisible(Configuration::i()->runningMode != IMPORTED_SPECTRA);
    buildToolBar(false);
    histogramChanged();
}

bool TOFHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && !DataProcess::i()->IsShownPlot(ch, DELTA_T) && c->isActive() &&
           c->enabled && !c->isDTimeReference();
}

// Creation accepts a channel outside the board ones; keeping and replacing do not, so both add
// isBoardChannel.
bool TOFHistoWindow::passesKeepTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->enabled && c->isActive() && !c->isDTimeReference() &&
           isBoardChannel(ch);
}

bool TOFHistoWindow::passesReplacementTest(unsigned ch) const {
    return passesCreationTest(ch) && isBoardChannel(ch);
}

void TOFHistoWindow::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    showCutState(CUT_TOF);
    // The cut actions stay hidden whatever the channel; the panel alone depends on the channel
    // being a board one.
    CUTAct->setVisible(false);
    applyCUTAct->setVisible(false);
    showTimeUnit();
    cutPanel->setVisible(isBoardChannel(channel));
    redrawAfterChange(roiPanelShown());
}

void TOFHistoWindow::TimeScaleClicked(int unit) { rescaleTime(unit); }
