/*
 * Picks a channel for a time-interval plot and fits the controls to it. Initialize chooses the
 * channel before the base window is set up and ends in histogramChanged, which does nothing
 * further if takeSelectorChannel returns false.
 */
#include "windows/THistoWindow.h"

#include "analysis/DataProcess.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"
#include "widgets/CCutDefinitionPanel.h"

#include <QAction>

THistoWindow::THistoWindow(QWidget *parent, int idx) : HistoWindow1D(parent, idx) {
    plotType = TIME_DISTRIBUTION;
    Initialize();
    InitStartFSM();
}

void THistoWindow::Initialize() {
    chooseAndCountChannel();
    HistoWindow1D::Initialize();
    timeScaleContainer->setVisible(Configuration::i()->runningMode != IMPORTED_SPECTRA);
    buildToolBar(true);
    histogramChanged();
}

bool THistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && !DataProcess::i()->IsShownPlot(ch, TIME_DISTRIBUTION) &&
           c->isActive() && c->enabled;
}

// Unlike passesCreationTest this does not ask whether the plot is already shown, so a channel can
// stay in its window.
bool THistoWindow::passesKeepTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->enabled && c->isActive();
}

void THistoWindow::histogramChanged() {
    if (!takeSelectorChannel())
        return;
    const bool board = isBoardChannel(channel);
    // Cut state is shown for board channels only; the others get neither cut actions nor panel.
    if (board)
        showCutState(CUT_TIME);
    CUTAct->setVisible(board);
    applyCUTAct->setVisible(board);
    cutPanel->setVisible(board);
    showTimeUnit();
    redrawAfterChange(roiPanelShown());
}

void THistoWindow::TimeScaleClicked(int unit) { rescaleTime(unit); }
