/*
 * Sets up a one-dimensional PSD plot window and decides which channels it may open on and which it
 * may keep.
 */
#include "windows/PSDHistoWindow.h"

#include "analysis/DataProcess.h"
#include "dpp/Channel.h"
#include "dpp/Configuration.h"

PSDHistoWindow::PSDHistoWindow(QWidget *parent, int idx) : HistoWindow1D(parent, idx) {
    plotType = PSD;
    // Run from this constructor, since a virtual call made in the base constructor would not reach
    // this class's channel tests.
    Initialize();
    InitStartFSM();
}

void PSDHistoWindow::Initialize() {
    chooseAndCountChannel();
    HistoWindow1D::Initialize();
    buildToolBar(true);
    histogramChanged();
}

bool PSDHistoWindow::passesCreationTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && !DataProcess::i()->IsShownPlot(ch, PSD) && c->isActive() &&
           c->enabled && c->hasPSD();
}

bool PSDHistoWindow::passesKeepTest(unsigned ch) const {
    const Channel *c = Configuration::i()->GetChannel(ch);
    return c != nullptr && c->enabled && c->isActive();
}
